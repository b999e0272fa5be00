# make          build the program, its tools and tests
# make test     install missing Debian packages, build, run every test, run
#               each fuzz harness briefly (make fuzz-smoke), then build again
#               with AddressSanitizer/UBSan and run the unit and program tests
# make check    the unit tests only (in-process: no process started, no
#               pseudo-terminal; tests/<dir>/)
# make check-program  the tests that run processes or pseudo-terminals: the
#               real program on the scripted modem, tmux (tests/<dir>-program/)
# make check-slow     the real-time fax sessions on the virtual fax line
#               (tests/<dir>-slow/)
# make demo     run orlix on the virtual fax line (tools/faxline)
# make fuzz     run every fuzz harness for FUZZ_SECONDS (default 300) each
# make bench    ORLIX beside efax on the virtual line: docs/BENCH.md and
#               docs/bench-timeline.png (settings: tools/bench/bench.py)
# make bench-noise  training checks and pages on the noisy virtual line, and
#               efax, the terminal and orlix on it: the section "The noisy
#               line" of docs/BENCH.md (settings: tools/bench/noisyline.py)
# make install  install orlix, orlix2tiff, ORLIX.FNT, the sample configuration,
#               the manual pages and the example scripts: its own build
#               (build-install/) of the program, the font and orlix2tiff only,
#               no tests, no test tools or packages, warnings not fatal

BUILD     ?= build
ASANBUILD ?= build-asan
INSTALLBUILD ?= build-install
JOBS      ?= $(shell nproc)
PREFIX    ?= /usr/local

.PHONY: all deps build test check check-program check-slow test-sanitize fuzz fuzz-smoke demo bench bench-noise install clean
FUZZ_SECONDS ?= 300
FUZZ_SMOKE_SECONDS ?= 10

all: build

deps:
	@tools/scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DORLIX_WERROR=ON -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) fuzz-smoke
	$(MAKE) test-sanitize

check: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -L unit

check-program: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -L program

check-slow: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -L slow

test-sanitize: deps
	cmake -S . -B $(ASANBUILD) -DORLIX_WERROR=ON -DORLIX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
	cmake --build $(ASANBUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=0 ctest --test-dir $(ASANBUILD) --output-on-failure -j $(JOBS) -LE slow

# Each fuzz harness briefly on its seeds (part of make test), or as long as
# asked: make fuzz FUZZ_SECONDS=3600.
fuzz-smoke: deps
	tools/scripts/fuzz.sh $(FUZZ_SMOKE_SECONDS)

fuzz: deps
	tools/scripts/fuzz.sh $(FUZZ_SECONDS)

demo: build
	tools/scripts/demo.sh $(BUILD)

# A measurement, not a test: it asserts no time and make test never runs it.
bench: build
	BUILD=$(abspath $(BUILD)) /usr/bin/python3 tools/bench/bench.py

bench-noise: build
	BUILD=$(abspath $(BUILD)) /usr/bin/python3 tools/bench/noisyline.py

install:
	@tools/scripts/install-deps.sh --program
	cmake -S . -B $(INSTALLBUILD) -DORLIX_TESTS=OFF -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	cmake --build $(INSTALLBUILD) -j $(JOBS)
	cmake --install $(INSTALLBUILD)

clean:
	rm -rf $(BUILD) $(ASANBUILD) $(INSTALLBUILD) build-fuzz
