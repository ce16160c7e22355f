// build/quorvel-vm from the outside: what it prints where, and its exit
// status for each way a run can end or never start.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "support/elf_builder.h"
#include "vm/devices/display.h"
#include "vm/devices/uart16550.h"
#include "vm/host/exit_codes.h"
#include "vm/loader/pvh.h"

using namespace vmtest;
using namespace qvm::host;

namespace {

// A copy of what one run left behind; the files behind out and err are overwritten by the next run
// in the same directory.
struct Result {
    int status;
    std::string out, err;
};

// Gives each test its own temporary directory, where images, captured output and dumps go, so
// tests running side by side don't share files.
class Runner : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so the template has to be a writable array
        // and not a string literal.
        char tmpl[] = "/tmp/quorvel-vm-test.XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { (void)system(("rm -rf '" + dir_ + "'").c_str()); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    std::string write(const std::string& name, const Bytes& bytes) const {
        std::ofstream(path(name), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
        return path(name);
    }

    static std::string slurp(const std::string& file) {
        std::ifstream in(file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    // Runs the program through the shell and waits for it to end. args is pasted in unquoted so
    // that one string can hold several options, which means a path in it must have no spaces. The
    // redirections truncate both files, so nothing from an earlier run leaks into the result.
    Result run(const std::string& args) const {
        const std::string cmd = std::string(QUORVEL_BINARY_DIR) + "/quorvel-vm " + args + " >'" +
                                path("stdout") + "' 2>'" + path("stderr") + "'";
        const int raw = system(cmd.c_str());
        // WEXITSTATUS has a meaning only after a normal exit and yields 0 to 255, so -1 can't
        // match an expected status.
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(path("stdout")),
                slurp(path("stderr"))};
    }

    std::string dir_;
};

// 32-bit code at the PVH entry: "hi" on COM1, then hlt with IF clear.
const Bytes HELLO = {0x66, 0xBA, 0xF8, 0x03, // mov dx, 0x3f8
                     0xB0, 'h',  0xEE,       // mov al, 'h'; out dx, al
                     0xB0, 'i',  0xEE,       // mov al, 'i'; out dx, al
                     0xF4};                  // hlt

// Counts newlines, not text: a message without its final newline counts as 0 lines and fails the
// checks for exactly one.
int lines(const std::string& s) {
    int n = 0;
    for (char c : s) n += c == '\n';
    return n;
}

TEST_F(Runner, RefusesBadCommandLinesWithOneLine) {
    // The image is a good one, so each refusal below that names it comes from the options alone.
    const std::string image = write("hello.elf", build_elf(minimal_image(HELLO)));
    // Several cases sit just past a limit: 4294967296 is 2^32, one more than a U32 holds, and the
    // dump 0x7fff000:0x2000 ends at 0x8001000, 0x1000 past 128 MiB.
    const struct {
        std::string args, says;
    } cases[] = {
        {"", "no image given"},
        {image + " --bogus", "unknown option --bogus"},
        {image + " --memory", "--memory needs a value"},
        {image + " --memory 0", "--memory takes"},
        {image + " --memory 12x", "--memory takes"},
        {image + " --max-instructions -5", "--max-instructions takes"},
        {image + " --dump 0x100", "--dump takes ADDR:LEN"},
        {image + " --dump 0x7fff000:0x2000 " + path("d"), "reaches past the end"},
        {image + " --memory 32 --screen-out " + path("s"), "reaches past the end"},
        {image + " --set capture_stop_frame", "--set takes SYMBOL=U32"},
        {image + " --set x=4294967296", "--set takes SYMBOL=U32"},
        {image + " " + image, "more than one image"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        const Result r = run(c.args);
        EXPECT_EQ(r.status, EXIT_USAGE);
        EXPECT_EQ(lines(r.err), 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        // HELLO would print "hi", so an empty stdout shows that the guest never got to run.
        EXPECT_EQ(r.out, "");
    }
}

// A file one byte past the loader's bound, with no blocks behind it: the
// runner must refuse it by its size, and could not read it quickly if it tried.
std::string sparse_file(const std::string& name) {
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(ftruncate(fd, static_cast<off_t>(qvm::MAX_IMAGE_BYTES + 1)), 0);
    close(fd);
    return name;
}

TEST_F(Runner, RefusesBadImagesWithTheLoadersWords) {
    ElfLayout no_note = minimal_image(HELLO);
    no_note.segments.erase(no_note.segments.begin());
    const struct {
        std::string file, says;
    } cases[] = {
        {path("absent.elf"), "cannot open"},
        {write("notelf", Bytes(100, 'x')), qvm::load_error::not_elf},
        {write("nonote.elf", build_elf(no_note)), qvm::load_error::no_pvh_note},
        {dir_, "cannot read"},
        {"/dev/zero", "is larger than"}, // endless: refused, not read without bound
        {sparse_file(path("huge.elf")), "is larger than"},
    };
    for (const auto& c : cases) {
        const Result r = run(c.file);
        EXPECT_EQ(r.status, EXIT_BAD_IMAGE) << c.file;
        EXPECT_EQ(lines(r.err), 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    }
    const Result r = run(path("absent.elf") + " --set nothing=1");
    EXPECT_EQ(r.status, EXIT_BAD_IMAGE);
}

// --set patches the image's cell before the first instruction; a name
// that is no 32-bit cell of the image is refused.
TEST_F(Runner, SetPatchesACellBeforeBoot) {
    const std::string image = std::string(QUORVEL_BINARY_DIR) + "/tests/vm/images/set_cell.elf";
    // The plain run comes first to show the cell's own value in the output; 0x41 is ASCII 'A', so
    // the second run's output can only come from the patch.
    Result r = run(image);
    EXPECT_EQ(r.status, EXIT_HALTED) << r.err;
    EXPECT_EQ(r.out, "0");
    r = run(image + " --set cell=0x41");
    EXPECT_EQ(r.status, EXIT_HALTED) << r.err;
    EXPECT_EQ(r.out, "A");

    // build_elf writes no section headers, so this image has no symbol table to search.
    const std::string stripped = write("hello.elf", build_elf(minimal_image(HELLO)));
    const struct {
        std::string args, says;
    } cases[] = {
        {image + " --set absent=1", "no such symbol"},
        {image + " --set wide=1", "not a 32-bit cell"},
        {stripped + " --set cell=1", "no symbol table"},
    };
    for (const auto& c : cases) {
        r = run(c.args);
        // The images themselves are good here, so a bad symbol name counts as a usage error and
        // not as a bad image.
        EXPECT_EQ(r.status, EXIT_USAGE) << c.args;
        EXPECT_EQ(lines(r.err), 1) << r.err;
        EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out, "");
    }
}

TEST_F(Runner, HaltedRunPutsCom1OnStdoutAndSaysWhy) {
    const std::string image = write("hello.elf", build_elf(minimal_image(HELLO)));
    Result r = run(image);
    EXPECT_EQ(r.status, EXIT_HALTED) << r.err;
    EXPECT_EQ(r.out, "hi");
    EXPECT_NE(r.err.find("halted"), std::string::npos) << r.err;

    r = run(image + " --serial " + path("com1") + " --stats");
    EXPECT_EQ(r.status, EXIT_HALTED) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(slurp(path("com1")), "hi");
    // One mov dx, two pairs of mov al and out, and the hlt make 6, so the hlt counts too. The
    // newline in the pattern keeps a figure such as 60 from matching.
    EXPECT_NE(r.err.find("instructions: 6\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("guest instructions per second: "), std::string::npos) << r.err;
}

// An ELF32 i386 image boots as an ELF64 one does, its symbols patchable.
TEST_F(Runner, BootsAnElf32Image) {
    const std::string image = std::string(QUORVEL_BINARY_DIR) + "/tests/vm/images/hello32.elf";
    Result r = run(image);
    EXPECT_EQ(r.status, EXIT_HALTED) << r.err;
    EXPECT_EQ(r.out, "hello from a 32-bit PVH image\r\n");
    r = run(image + " --set hello=0x4c4c4548"); // "HELL"
    EXPECT_EQ(r.status, EXIT_HALTED) << r.err;
    EXPECT_EQ(r.out, "HELLo from a 32-bit PVH image\r\n");
}

TEST_F(Runner, BudgetAndFaultHaveTheirOwnStatus) {
    const std::string image = write("hello.elf", build_elf(minimal_image(HELLO)));
    // Three instructions are mov dx, mov al and the first out, so 'h' is sent and 'i' is not.
    Result r = run(image + " --max-instructions 3");
    EXPECT_EQ(r.status, EXIT_BUDGET) << r.err;
    EXPECT_EQ(r.out, "h");

    // The nop at 0x100000 puts ud2 at 0x100001, so the address checked below is that of the
    // faulting instruction and not just the entry point.
    const std::string ud2 = write("ud2.elf", build_elf(minimal_image({0x90, 0x0F, 0x0B})));
    r = run(ud2);
    EXPECT_EQ(r.status, EXIT_FAULT) << r.err;
    EXPECT_NE(r.err.find("#UD"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("0x100001"), std::string::npos) << r.err;
}

// --input gives COM1 all of a file, or of stdin, before the run; the echo
// image sends it back by interrupt. More than COM1 holds, or no file, is a
// usage error.
TEST_F(Runner, InputReachesCom1FromAFileOrStdin) {
    const std::string image = std::string(QUORVEL_BINARY_DIR) + "/tests/vm/images/serial_echo.elf";
    const std::string given = write("given", Bytes{'a', 'b', '.'});
    const std::string want = "ready\nab.\ndone\n";
    Result r = run(image + " --input " + given);
    EXPECT_EQ(r.status, EXIT_HALTED) << r.err;
    EXPECT_EQ(r.out, want);
    r = run(image + " --input - <" + given);
    EXPECT_EQ(r.status, EXIT_HALTED) << r.err;
    EXPECT_EQ(r.out, want);
    r = run(image + " --input " + path("absent"));
    EXPECT_EQ(r.status, EXIT_USAGE);
    EXPECT_NE(r.err.find("--input: cannot open"), std::string::npos) << r.err;
    const std::string big = write("big", Bytes(qvm::UART_INPUT_BYTES + 1, 'x'));
    r = run(image + " --input " + big);
    EXPECT_EQ(r.status, EXIT_USAGE);
    EXPECT_NE(r.err.find("more than COM1 holds"), std::string::npos) << r.err;
}

// --cmdline is the command line the start-info page gives; one longer than
// the page holds is a usage error.
TEST_F(Runner, CommandLineReachesTheStartInfoPage) {
    const std::string image = std::string(QUORVEL_BINARY_DIR) + "/tests/vm/images/start_info.elf";
    Result r = run(image + " --cmdline 'console=ttyS0 quiet'");
    EXPECT_EQ(r.status, EXIT_HALTED) << r.err;
    EXPECT_NE(r.out.find("command line 'console=ttyS0 quiet'\n"), std::string::npos) << r.out;
    r = run(image + " --cmdline " + std::string(4000, 'x'));
    EXPECT_EQ(r.status, EXIT_USAGE);
    EXPECT_NE(r.err.find("--cmdline: the command line is longer"), std::string::npos) << r.err;
}

// The dumps are RAM as the run left it: the display's bytes and any range.
TEST_F(Runner, DumpsRamWhenTheRunEnds) {
    // mov dword [DISPLAY_BASE + 4], 0x11223344; hlt
    Bytes code = {0xC7, 0x05, 0, 0, 0, 0, 0x44, 0x33, 0x22, 0x11, 0xF4};
    // The address field follows the opcode and ModRM bytes, so it starts at offset 2.
    put32(code, 2, static_cast<uint32_t>(qvm::DISPLAY_BASE + 4));
    const std::string image = write("draw.elf", build_elf(minimal_image(code)));
    // The dump's length of 11 is the whole of code: 2 bytes of opcode and ModRM, 4 of address, 4
    // of immediate and the hlt.
    const Result r =
        run(image + " --screen-out " + path("screen") + " --dump 0x100000:11 " + path("code"));
    ASSERT_EQ(r.status, EXIT_HALTED) << r.err;
    const std::string screen = slurp(path("screen"));
    ASSERT_EQ(screen.size(), qvm::DISPLAY_BYTES);
    // The explicit length of 8 is needed because the expected bytes begin with NULs, which would
    // otherwise end the string at once.
    EXPECT_EQ(screen.substr(0, 8), std::string("\0\0\0\0\x44\x33\x22\x11", 8));
    EXPECT_EQ(screen.find_first_not_of('\0', 8), std::string::npos);
    EXPECT_EQ(slurp(path("code")), std::string(code.begin(), code.end()));
}

// Ctrl-C ends an endless run at a slice boundary: its own status, and the
// dumps and figures are still written.
TEST_F(Runner, InterruptStillWritesTheDumps) {
    const std::string image = std::string(QUORVEL_BINARY_DIR) + "/tests/vm/images/spin.elf";
    // Forks by hand instead of calling run(), which would block until the guest ended and give no
    // pid to signal.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        const std::string bin = std::string(QUORVEL_BINARY_DIR) + "/quorvel-vm";
        // The child leaves through _exit on failure, so it neither flushes stdio buffers copied
        // from the test process nor goes on running tests.
        if (!freopen(path("stdout").c_str(), "w", stdout) ||
            !freopen(path("stderr").c_str(), "w", stderr))
            _exit(99);
        execl(bin.c_str(), bin.c_str(), image.c_str(), "--stats", "--screen-out",
              path("screen").c_str(), static_cast<char*>(nullptr));
        _exit(98);
    }
    // The guest's first byte shows the run has begun (the test's time limit
    // bounds the wait).
    while (slurp(path("stdout")).empty()) usleep(10000);
    // Sent only once a byte has reached the file, which also requires the program to pass on
    // serial output while the guest is still running.
    kill(pid, SIGINT);
    int raw = 0;
    ASSERT_EQ(waitpid(pid, &raw, 0), pid);
    // A process killed by SIGINT would fail here, so this shows that the program caught the signal
    // and exited by itself.
    ASSERT_TRUE(WIFEXITED(raw));
    EXPECT_EQ(WEXITSTATUS(raw), EXIT_INTERRUPTED);
    EXPECT_EQ(slurp(path("stdout")), "s");
    const std::string err = slurp(path("stderr"));
    EXPECT_NE(err.find("interrupted at rip"), std::string::npos) << err;
    EXPECT_NE(err.find("guest instructions per second"), std::string::npos) << err;
    EXPECT_EQ(slurp(path("screen")).size(), qvm::DISPLAY_BYTES);
}

} // namespace
