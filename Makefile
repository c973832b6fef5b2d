# SPDX-License-Identifier: MIT
# The two commands of the README: `make run` and `make test`. Both install what they need.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build test run bench package clean test-sanitize test-thread fuzz reproducible

deps:
	@bash scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS) > $(BUILD).configure.log 2>&1 || { cat $(BUILD).configure.log; exit 1; }

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

test: build
	@cd $(BUILD) && QT_QPA_PLATFORM=offscreen ctest --output-on-failure -j $(JOBS)

run: build
	@bash scripts/run $(BUILD)

bench: build
	@bash scripts/bench $(BUILD)

# The Debian package, written into the build folder by CPack: songsaver_<version>_<arch>.deb, or
# songsaver-sample_<version>_<arch>.deb for a loopback SERVICE_HOST. CPack gives the .deb's
# members the modes its own files got, so the umask is fixed, as dpkg-buildpackage fixes it.
package: build
	@cd $(BUILD) && umask 022 && cpack -G DEB

# The whole suite under AddressSanitizer and UndefinedBehaviorSanitizer, in its own build folder.
test-sanitize: deps
	@$(MAKE) --no-print-directory test BUILD=build-asan CMAKE_FLAGS="$(CMAKE_FLAGS) -DSANITIZE=ON"

# The tests that run several threads at once (workers and the user-interface thread, the HTTP
# clients, retried requests) under ThreadSanitizer, in build-tsan; any report fails.
test-thread: deps
	@JOBS=$(JOBS) CMAKE_FLAGS="$(CMAKE_FLAGS)" bash scripts/test-thread

# Each fuzz target as a libFuzzer program (clang, ASan and UBSan) in build-fuzz, run for
# FUZZ_SECONDS (default 60) each.
fuzz: deps
	@JOBS=$(JOBS) bash scripts/fuzz

# The program and its package built twice from the last commit, in two clones at different
# paths and times, without ccache; fails unless both come out byte for byte the same.
reproducible: deps
	@JOBS=$(JOBS) bash scripts/reproducible

# Never takes songs with it: songs a run saved beside the program (BUILD/K歌歌曲) move to the
# checkout's songs/ first, and a build folder still holding some is left alone.
clean:
	@if [ -d "$(BUILD)" ]; then bash scripts/songs-folder "$(BUILD)"; fi
	@if [ -d "$(BUILD)/K歌歌曲" ] && [ ! -L "$(BUILD)/K歌歌曲" ]; then \
	  echo "make clean: $(BUILD)/K歌歌曲 holds songs that songs/ has under the same names; move them, then make clean again." >&2; \
	  exit 1; \
	fi
	@rm -rf $(BUILD) $(BUILD).configure.log
