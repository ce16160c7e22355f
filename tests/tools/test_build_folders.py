"""`make CXX=...`: another compiler builds in a folder of its own, and a
folder configured for one compiler is refused to another, never wiped (it
may hold a running run's state and log)."""
# ctest-timeout: 60

import subprocess

from qemu.harness import source_dir


def make(*args):
    return subprocess.run(["make", "--no-print-directory", "-C", source_dir(), *args],
                          capture_output=True, text=True, timeout=30)


def test_another_compiler_gets_its_own_folder():
    # -n: what would run, without building anything.
    done = make("-n", "CXX=clang++", "image")
    assert done.returncode == 0, done.stderr
    assert "cmake --build build/clang++ --target kernel.elf" in done.stdout, done.stdout
    assert "rm -rf" not in done.stdout


def test_a_folder_of_another_compiler_is_refused_and_kept(tmp_path):
    folder = tmp_path / "b"
    (folder / "run").mkdir(parents=True)
    (folder / ".cxx").write_text("g++\n")
    (folder / "run" / "state.json").write_text("{}")
    done = make("BUILD=%s" % folder, "CXX=clang++", "configure")
    assert done.returncode != 0
    assert "was configured for g++, not clang++" in done.stdout + done.stderr
    assert (folder / "run" / "state.json").read_text() == "{}"
