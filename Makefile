# SPDX-License-Identifier: MIT
# The two commands of the README: `make run` and `make test`. Both install what they need.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=

.PHONY: deps configure build test run bench package clean test-sanitize test-thread fuzz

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

# The Debian package songsaver_<version>_<arch>.deb, written into the build folder by CPack.
package: build
	@cd $(BUILD) && cpack -G DEB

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

clean:
	@rm -rf $(BUILD) $(BUILD).configure.log
