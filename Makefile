# The front door. Each target first installs whatever Debian packages it
# needs and are missing (and says so), then builds with CMake in build/.
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# Where `make install` puts the program; DESTDIR, if set, is put in front of
# it for staged installs.
PREFIX ?= /usr/local
DESTDIR ?=

BENCH_DIR ?= build-bench
BENCH_ARGS ?=

DEPS := scripts/install-deps.sh
CONFIGURE = cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)

# The one time every build stamps on what it makes (the files in the Debian
# package and the zips, the manual page's date), so that a commit always
# gives the same bytes: the commit's own, unless SOURCE_DATE_EPOCH is set.
# Outside a git checkout the builds take the release date instead.
ifeq ($(origin SOURCE_DATE_EPOCH),undefined)
SOURCE_DATE_EPOCH := $(if $(wildcard .git),$(shell git log -1 --format=%ct 2>/dev/null))
endif
ifneq ($(SOURCE_DATE_EPOCH),)
export SOURCE_DATE_EPOCH
endif

# The sanitized build lives apart, so it never mixes objects with build/.
SANITIZE_DIR ?= build-sanitize
# Leak checking on, every report fatal; the suppressions cover only what the
# window system libraries keep for the life of the process.
SANITIZER_ENV = ASAN_OPTIONS=detect_leaks=1:halt_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1 \
	LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

FUZZ_DIR ?= build-fuzz
# The whole fuzz run, shared out evenly among the fuzz targets.
FUZZ_SECONDS ?= 60
FUZZ_TARGETS := fill_triangle run_canvas
FUZZ_EACH = $(shell expr $(FUZZ_SECONDS) / $(words $(FUZZ_TARGETS)))
# Inputs longer than this add nothing: the span fill reads 25 bytes, the
# canvas fuzzer is given a few dozen operations of six bytes.
FUZZ_MAX_LEN_fill_triangle := 32
FUZZ_MAX_LEN_run_canvas := 256

SOAK_SECONDS ?= 60

# The Windows cross build: the program and its zip, with SDL2 built from
# Debian's source inside it once. The Wine prefix `make windows-test` runs
# in lives there too.
WINDOWS_DIR ?= build-windows
VERSION := $(shell awk '/^project/ { for (i = 1; i < NF; i++) if ($$i == "VERSION") print $$(i + 1) }' CMakeLists.txt)
WINDOWS_ZIP = $(WINDOWS_DIR)/velmora-$(VERSION)-win64.zip

# The browser build: the page, its module and velmora-web.zip, with SDL2
# built from Debian's source inside it once.
WEB_DIR ?= build-web
# Where `make web-serve` listens, on 127.0.0.1 only.
WEB_PORT ?= 8080
# The browsers `make web-test` and `make bench-web` drive; found on PATH
# when empty.
CHROMIUM ?=
FIREFOX ?=
BROWSER_ARGS = $(if $(CHROMIUM),--chromium $(CHROMIUM)) $(if $(FIREFOX),--firefox $(FIREFOX))
# Another build's site folder for `make bench-web` to measure the page
# against, such as an earlier version's build-web/site; none when empty.
WEB_BASELINE ?=

.PHONY: web web-serve web-test bench-web all build run test bench install uninstall package release release-check icon screenshot sanitize fuzz fuzz-build fuzz-corpus soak windows windows-test clean FORCE

all: build

# The program alone.
build:
	@$(DEPS) build
	$(CONFIGURE)
	cmake --build $(BUILD_DIR) --parallel $(JOBS) --target velmora

run: build
	./$(BUILD_DIR)/velmora

# Everything, then every test, the page in a headless browser last.
test:
	@$(DEPS) build test package desktop docs web web-test
	$(CONFIGURE)
	cmake --build $(BUILD_DIR) --parallel $(JOBS)
	cd $(BUILD_DIR) && ctest --output-on-failure --no-tests=error --parallel $(JOBS)
	@$(MAKE) --no-print-directory web-test

# The program, its desktop entry, icons, manual page, AppStream entry and
# copyright under $(DESTDIR)$(PREFIX). What went where, and which folders
# had to be made, is kept in $(INSTALL_RECORD) for `make uninstall`.
INSTALL_RECORD = $(BUILD_DIR)/installed-files.txt
install: build
	@DESTDIR="$(DESTDIR)" scripts/install.sh install "$(BUILD_DIR)" "$(PREFIX)" "$(INSTALL_RECORD)"

# Removes what the last `make install` from this build folder installed, and
# the folders it made that are left empty.
uninstall:
	@scripts/install.sh uninstall "$(INSTALL_RECORD)"

# A Debian package of the same files under /usr, in $(BUILD_DIR): built
# by dpkg-buildpackage from debian/, in a copy of the source in
# $(BUILD_DIR)/deb.
package:
	@$(DEPS) build package
	sh scripts/build-deb.sh $(BUILD_DIR) $(JOBS)

# The Debian package, the Windows zip and the web zip of this source, and
# their SHA256SUMS, in $(RELEASE_DIR).
RELEASE_DIR ?= build-release
release:
	@$(MAKE) --no-print-directory package windows web
	sh scripts/release.sh $(RELEASE_DIR) $(BUILD_DIR) $(WINDOWS_ZIP) $(WEB_DIR)/velmora-web.zip

# The release again, from a copy of the source in $(RELEASE_CHECK_DIR): in
# other folders, later, with another umask, time zone and locale. Prints the
# sums when they are the same, else the artefacts that differ. Builds
# everything twice; not part of `make test`.
RELEASE_CHECK_DIR ?= build-release-check
release-check: release
	sh scripts/release-check.sh $(RELEASE_DIR) $(RELEASE_CHECK_DIR) $(JOBS)

# Redraws data/velmora.png and data/velmora.ico from the program's own
# triangle fill.
icon:
	@$(DEPS) build desktop
	$(CONFIGURE)
	cmake --build $(BUILD_DIR) --parallel $(JOBS) --target velmora_make_icon
	./$(BUILD_DIR)/velmora_make_icon data/velmora.png data/velmora.ico

# Retakes docs/screenshot.png from the real window in a virtual X server.
screenshot:
	@$(DEPS) build desktop
	$(CONFIGURE)
	cmake --build $(BUILD_DIR) --parallel $(JOBS) --target velmora velmora_grab_window
	BUILD_DIR="$(BUILD_DIR)" scripts/screenshot.sh

# The speed benchmarks, in their own Release tree; they end with a summary
# of every figure and its ratio to its floor. Not part of `make test`.
bench:
	@$(DEPS) build bench
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF -DVELMORA_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BENCH_DIR) --parallel $(JOBS) --target velmora_bench
	./$(BENCH_DIR)/bench/velmora_bench $(BENCH_ARGS)

# Every test (and the program the window tests start) built with
# AddressSanitizer, UndefinedBehaviorSanitizer and leak checking. With clang,
# so every test, the pixel fingerprint of all frames included, also passes
# with a second compiler.
sanitize:
	@$(DEPS) build test package desktop docs fuzz
	cmake -S . -B $(SANITIZE_DIR) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_SANITIZE=ON $(CMAKE_FLAGS)
	cmake --build $(SANITIZE_DIR) --parallel $(JOBS)
	cd $(SANITIZE_DIR) && $(SANITIZER_ENV) ctest --output-on-failure --no-tests=error --parallel $(JOBS)

fuzz-build:
	@$(DEPS) build fuzz
	cmake -S . -B $(FUZZ_DIR) -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
		-DVELMORA_FUZZ=ON -DVELMORA_SANITIZE=ON -DVELMORA_TESTS=OFF
	cmake --build $(FUZZ_DIR) --parallel $(JOBS) --target $(addsuffix _fuzz,$(FUZZ_TARGETS))

# Fuzzes the span fill and the run canvas, FUZZ_SECONDS in all, each from
# its kept corpus in fuzz/corpus/. New inputs go to $(FUZZ_DIR)/corpus/;
# failing ones to $(FUZZ_DIR)/crash-*.
fuzz: fuzz-build
	@for target in $(FUZZ_TARGETS); do \
		case $$target in fill_triangle) max=$(FUZZ_MAX_LEN_fill_triangle);; *) max=$(FUZZ_MAX_LEN_run_canvas);; esac; \
		mkdir -p $(FUZZ_DIR)/corpus/$$target fuzz/corpus/$$target; \
		echo "fuzzing $$target for $(FUZZ_EACH) s"; \
		$(FUZZ_DIR)/fuzz/$${target}_fuzz -max_total_time=$(FUZZ_EACH) -timeout=10 -max_len=$$max \
			-print_final_stats=1 -artifact_prefix=$(FUZZ_DIR)/ $(FUZZ_DIR)/corpus/$$target fuzz/corpus/$$target \
			|| exit 1; \
	done

# Folds what the last fuzz runs found into the kept corpora, adding only the
# inputs that reach code a corpus does not reach yet.
fuzz-corpus: fuzz-build
	@for target in $(FUZZ_TARGETS); do \
		case $$target in fill_triangle) max=$(FUZZ_MAX_LEN_fill_triangle);; *) max=$(FUZZ_MAX_LEN_run_canvas);; esac; \
		mkdir -p $(FUZZ_DIR)/corpus/$$target fuzz/corpus/$$target; \
		$(FUZZ_DIR)/fuzz/$${target}_fuzz -merge=1 -max_len=$$max fuzz/corpus/$$target $(FUZZ_DIR)/corpus/$$target \
			|| exit 1; \
	done

# The real program under steady input for SOAK_SECONDS: flat memory, exact
# frames, a clean close. Not part of the tests: it takes a minute or more.
soak:
	@$(DEPS) build test soak
	$(CONFIGURE)
	cmake --build $(BUILD_DIR) --parallel $(JOBS) --target velmora velmora_soak
	SOAK_SECONDS=$(SOAK_SECONDS) ./$(BUILD_DIR)/tests/velmora_soak

# velmora.exe for 64-bit Windows and $(WINDOWS_ZIP), built with Debian's
# MinGW-w64. The first build in a folder also builds SDL2 for it.
windows:
	@$(DEPS) windows
	JOBS=$(JOBS) cmake -S . -B $(WINDOWS_DIR) -DCMAKE_TOOLCHAIN_FILE=$(CURDIR)/cmake/mingw-w64-x86_64.cmake $(CMAKE_FLAGS)
	cmake --build $(WINDOWS_DIR) --parallel $(JOBS)

# What the zip holds, then its program under Wine (Debian's wine64) in a
# private Xvfb, beside the Linux program, in a Wine prefix of its own in
# $(WINDOWS_DIR)/wine (made on the first run).
windows-test: windows
	@$(DEPS) build test windows
	$(CONFIGURE)
	cmake --build $(BUILD_DIR) --parallel $(JOBS) --target velmora velmora_wine_tests
	sh tests/windows_zip_test.sh $(WINDOWS_ZIP) . $(VERSION)
	VELMORA_WINDOWS_ZIP=$(CURDIR)/$(WINDOWS_ZIP) WINEPREFIX=$(CURDIR)/$(WINDOWS_DIR)/wine \
		./$(BUILD_DIR)/tests/velmora_wine_tests

# The program as a web page in $(WEB_DIR)/site/, and $(WEB_DIR)/velmora-web.zip
# of it, built with Debian's emscripten. The first build in a folder also
# builds SDL2 for it (a few minutes).
web:
	@$(DEPS) web
	emcmake cmake -S . -B $(WEB_DIR) -DVELMORA_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build $(WEB_DIR) --parallel $(JOBS)

# Serves the page on 127.0.0.1 until interrupted, and prints its address.
web-serve: web
	python3 scripts/serve-web.py $(WEB_DIR)/site $(WEB_PORT)

# The page in headless chromium and in headless Firefox, from a local
# server, at several viewports: the canvas fitted, exact frames one degree
# apart, a new picture in the browser's frames, a clean console, the hidden
# page, the content policy, and the failure page without JavaScript,
# WebAssembly or the module. The frames are checked by a tool of the Linux
# build.
web-test: web
	@$(DEPS) build test web-test
	$(CONFIGURE)
	cmake --build $(BUILD_DIR) --parallel $(JOBS) --target velmora_frame_angle
	python3 tests/web_test.py $(WEB_DIR)/site $(BUILD_DIR)/velmora_frame_angle $(BROWSER_ARGS)

# Frames drawn per second in the page against a page that only presents,
# the browser's frames and how many show a new picture, in both browsers;
# the module's sizes and SDL2's build times. Not part of `make test`.
bench-web:
	@$(DEPS) web web-test
	emcmake cmake -S . -B $(WEB_DIR) -DVELMORA_TESTS=OFF -DVELMORA_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(WEB_DIR) --parallel $(JOBS)
	python3 bench/web_bench.py $(WEB_DIR) $(BROWSER_ARGS) $(if $(WEB_BASELINE),--against $(WEB_BASELINE))

clean:
	rm -rf $(BUILD_DIR) $(BENCH_DIR) $(SANITIZE_DIR) $(FUZZ_DIR) $(WINDOWS_DIR) $(WEB_DIR) $(RELEASE_DIR) $(RELEASE_CHECK_DIR)

FORCE:
