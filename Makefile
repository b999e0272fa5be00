# make          build the program, its tools and tests
# make test     install missing Debian packages, build, run every test, then
#               build again with AddressSanitizer/UBSan and run the unit tests
# make check    the fast tests only (no real-time fax sessions)
# make demo     run orlix on the virtual fax line (tools/faxline)
# make install  install orlix, ORLIX.FNT, the sample configuration and orlix(1)

BUILD     ?= build
ASANBUILD ?= build-asan
JOBS      ?= $(shell nproc)
PREFIX    ?= /usr/local

.PHONY: all deps build test check test-sanitize demo install clean

all: build

deps:
	@tools/scripts/install-deps.sh

build: deps
	cmake -S . -B $(BUILD) -DORLIX_WERROR=ON -DCMAKE_INSTALL_PREFIX=$(PREFIX) >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

test: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) test-sanitize

check: build
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS) -LE slow

test-sanitize: deps
	cmake -S . -B $(ASANBUILD) -DORLIX_WERROR=ON -DORLIX_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug >/dev/null
	cmake --build $(ASANBUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=0 ctest --test-dir $(ASANBUILD) --output-on-failure -j $(JOBS) -L unit

demo: build
	tools/scripts/demo.sh $(BUILD)

install: build
	cmake --install $(BUILD)

clean:
	rm -rf $(BUILD) $(ASANBUILD)
