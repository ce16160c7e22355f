# Thin layer over CMake. `make` builds build/kernel.elf; `make run` boots it
# in the page's machine; `make test` builds and runs every test. The setup
# script installs whatever a fresh Debian machine lacks before the targets
# that need it.
CXX     ?= g++
# Another compiler builds in a folder of its own (build/clang++ for
# CXX=clang++), so that trying one never wipes the default build.
ifeq ($(notdir $(CXX)),g++)
BUILD   ?= build
else
BUILD   ?= build/$(notdir $(CXX))
endif
ACCEL   ?= tcg
SETUP   := tools/setup.sh
PYTHON  ?= python3
JOBS    ?= $(shell nproc)
CTEST_ARGS ?=
# The time limit of a CTest test that does not set its own TIMEOUT.
TEST_TIMEOUT ?= 300

# The product's tools, and the test kit (tests/kit) for soak and bench.
export PYTHONPATH := $(CURDIR)/tools:$(CURDIR)/tests
export QUORVEL_BUILD := $(CURDIR)/$(BUILD)
export QUORVEL_SOURCE := $(CURDIR)
# Builds that tests run themselves (the kernel variants) take as many jobs.
export JOBS

.PHONY: all image configure setup vm web run debug test soak capture screenshot docs golden bench font format clean

all: image

# CMake cannot switch a build folder to another compiler; a folder made for
# another one is refused rather than wiped (it may hold a running run's state).
configure:
	@if [ -f $(BUILD)/.cxx ] && [ "$$(cat $(BUILD)/.cxx)" != "$(CXX)" ]; then \
	  echo "make: $(BUILD) was configured for $$(cat $(BUILD)/.cxx), not $(CXX): remove it or choose BUILD=..."; \
	  exit 2; fi
	@if [ ! -f $(BUILD)/build.ninja ]; then \
	  mkdir -p $(BUILD) && echo "$(CXX)" > $(BUILD)/.cxx && \
	  cmake -S . -B $(BUILD) -G Ninja -DCMAKE_CXX_COMPILER=$(CXX) >/dev/null; fi
	@ln -sf $(BUILD)/compile_commands.json compile_commands.json

# With the image, its guest instructions per frame ($(BUILD)/frame_cost.json),
# from which QEMU's pace in frames is chosen.
image: configure
	cmake --build $(BUILD) --target kernel.elf frame_cost_json -j $(JOBS)

setup:
	@bash $(SETUP)

# The machine's host runner, $(BUILD)/quorvel-vm, and the image it boots:
# $(BUILD)/quorvel-vm $(BUILD)/kernel.elf (see docs/machine.md).
vm: configure
	cmake --build $(BUILD) --target quorvel-vm kernel.elf -j $(JOBS)

# The static site in $(BUILD)/web: the page, the machine as vm.wasm, the
# image and xterm.js. Any static file server can serve the folder.
web: setup configure
	cmake --build $(BUILD) --target web -j $(JOBS)
	@echo "web: the site is in $(BUILD)/web"

# The page's port and listen address (0.0.0.0 lets other machines in), more
# host names the QEMU view answers to (a reverse proxy's, comma-separated),
# the pace (1/4, 1/2, 1, 2, 4 times the animation's designed frame rate, or
# max; for QEMU the power of two nearest to it, and run.py says what frame
# rate that gives), whether to open a browser where a desktop is there, and
# the gdb stub's port.
# VM=browser (the default) serves the site: the machine runs in the page, no
# QEMU. VM=qemu boots QEMU with COM1 on the terminal and the page as its view.
PORT   ?= 8080
LISTEN ?= 127.0.0.1
ALLOW_HOSTS ?=
SPEED  ?= 1
OPEN   ?= 1
GDB_PORT ?= 1234
VM     ?= browser

# Guest RAM in MiB for make run, debug and capture; a machine smaller than
# the image's fixed memory map is refused.
MEMORY ?= 128

run: setup image
ifeq ($(VM),browser)
	cmake --build $(BUILD) --target web -j $(JOBS)
	$(PYTHON) tools/web/serve.py --dir $(BUILD)/web --port $(PORT) --listen $(LISTEN) \
	  --speed $(SPEED) $(if $(filter 1,$(OPEN)),--open)
else ifeq ($(VM),qemu)
	cmake --build $(BUILD) --target bridge -j $(JOBS)
	$(PYTHON) tools/qemu/run.py --accel $(ACCEL) --bridge --port $(PORT) --listen $(LISTEN) \
	  --speed $(SPEED) --allow-hosts "$(ALLOW_HOSTS)" --memory $(MEMORY)
else
	@echo "make run: VM=$(VM) is neither browser (the default) nor qemu"; exit 2
endif

debug: setup image
	$(PYTHON) tools/qemu/run.py --accel $(ACCEL) --debug --gdb-port $(GDB_PORT) --speed $(SPEED) \
	  --memory $(MEMORY)

# make screenshot OUT=file.png: the screen of `make run VM=qemu`, read from
# its guest memory file.
screenshot:
	@test -n "$(OUT)" || { echo "usage: make screenshot OUT=file.png"; exit 2; }
	$(PYTHON) tools/qemu/screenshot.py --out $(OUT)

# make capture OUT=DIR [FRAME=N]: serial log and both surfaces (raw and PNG)
# of the finished boot screen, or of frame N from the capture image (FORCE=1
# to wait for a frame more than ten minutes away).
capture: setup image
	@test -n "$(OUT)" || { echo "usage: make capture OUT=DIR [FRAME=N]"; exit 2; }
	$(if $(FRAME),cmake --build $(BUILD) --target kernel-capture.elf -j $(JOBS))
	$(PYTHON) tools/qemu/capture.py --out $(OUT) $(if $(FRAME),--frame $(FRAME)) $(if $(FORCE),--insist) \
	  --memory $(MEMORY)

test: setup configure
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure --timeout $(TEST_TIMEOUT) -j $(JOBS) $(CTEST_ARGS)

# The long forms of the reliability checks: the image in QEMU for
# SOAK_SECONDS under the soak checker, each fuzz target for FUZZ_SECONDS,
# the table of machine shapes (docs/machine-shapes.md), and the kernel built
# by both compilers at every optimisation level (`make test` boots the
# shipped level only), the differential run against the host processor with
# DIFF_STATES states per instruction form, QEMU and the machine stepped
# side by side STEPS_AFTER_MAIN instructions into kernel_main, and the
# generated system and exits images of further seeds (the build's
# QVM_SOAK_SEEDS and JITCHECK_EXIT_SOAK_SEEDS).
SOAK_SECONDS ?= 600
FUZZ_SECONDS ?= 600
PYTEST ?= pytest-3
# States per instruction form for the long differential run against the
# host processor (make test runs far fewer).
DIFF_STATES ?= 50000
# Instructions of kernel_main stepped in QEMU and the machine side by side.
STEPS_AFTER_MAIN ?= 200000
soak: setup image
	$(PYTHON) tests/kit/soak.py endurance --seconds $(SOAK_SECONDS)
	$(PYTHON) tests/kit/soak.py shapes --markdown docs/machine-shapes.md
	cmake --build $(BUILD) --target quorvel-vm kernel-capture.elf -j $(JOBS)
	QUORVEL_VARIANTS=all $(PYTEST) -c tests/pytest.ini --rootdir tests tests/e2e/test_variants.py \
	  tests/image/test_mnemonics.py
	$(PYTHON) tests/fuzz/run_fuzz.py soak $(BUILD)/fuzz --seconds $(FUZZ_SECONDS)
	cmake --build $(BUILD) --target vm_native_diff_test -j $(JOBS)
	QVMDIFF_STATES=$(DIFF_STATES) $(BUILD)/tests/vm/diff/vm_native_diff_test
	cmake --build $(BUILD) --target quorvel-vm-trace -j $(JOBS)
	QUORVEL_STEPS_AFTER_MAIN=$(STEPS_AFTER_MAIN) $(PYTEST) -c tests/pytest.ini --rootdir tests \
	  tests/vm/test_qemu_step.py
	cmake --build $(BUILD) --target vm_system_soak_images jitcheck_soak_exits vm_system_images_test \
	  web -j $(JOBS)
	QVM_SYSTEM_IMAGES=$(BUILD)/tests/vm/system/soak $(BUILD)/tests/vm/vm_system_images_test
	QVM_SYSTEM_IMAGES=$(BUILD)/tests/vm/system/soak $(PYTEST) -c tests/pytest.ini --rootdir tests \
	  tests/vm/test_qemu_system.py
	QVM_JITCHECK_EXITS=$(BUILD)/tests/vm/jitcheck/soak node \
	  --test-name-pattern="every way out of a compiled block" tests/web/jit_equal_test.mjs

# Benchmarks of the kernel's code against its floor, instructions per frame
# (callgrind), frames per second of the real kernel under QEMU, and the
# machine of the page (vm.wasm) in node and Chromium; writes
# $(BUILD)/bench/summary.json. Not part of `make test`.
bench: setup configure
	cmake --build $(BUILD) --target bench_tools kernel.elf web peer32 peer64 peer_checksum -j $(JOBS)
	$(PYTHON) bench/run_bench.py

# Regenerates gfx/font_data.cpp from the system's Noto Sans Mono.
NOTO_MONO ?= /usr/share/fonts/truetype/noto/NotoSansMono-Regular.ttf
font: setup configure
	cmake --build $(BUILD) --target fontgen -j $(JOBS)
	$(BUILD)/fontgen $(NOTO_MONO) gfx/font_data.cpp

# Rewrites the golden images under tests/golden/ from the host rendering:
# every host test named *Golden* writes its surface instead of comparing.
# Only run it on purpose, after checking that the new pictures are right.
# GOLDEN narrows it to the tests matching a pattern (e.g. BootScreen.Golden).
GOLDEN ?= Golden
golden: setup configure
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && QUORVEL_UPDATE_GOLDEN=1 ctest --output-on-failure -R '$(GOLDEN)'

# Regenerates docs/boot-screen.png from the real kernel under QEMU, captured
# where the boot screen is finished and before the first frame.
docs: setup image
	@mkdir -p docs
	$(PYTHON) tools/qemu/capture.py --boot-screen --output docs/boot-screen.png
	cmake --build $(BUILD) --target kernel-capture.elf -j $(JOBS)
	$(PYTHON) tools/qemu/capture.py --frame 697 --out $(BUILD)/docs-frame
	cp $(BUILD)/docs-frame/screen.png docs/animation-frame.png

format:
	clang-format -i $$(git ls-files '*.cpp' '*.h')

clean:
	rm -rf $(BUILD) compile_commands.json
