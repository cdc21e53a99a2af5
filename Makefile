# The two commands of the README, as thin wrappers over CMake.
BUILD ?= build
JOBS ?= $(shell nproc)
CMAKE_FLAGS ?=
CTEST_FLAGS ?=

.PHONY: run test build deps bench tsan asan fuzz clean

run: build
	$(BUILD)/bin/kestrion-run

test: build
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS) $(CTEST_FLAGS)

build: deps
	cmake -S . -B $(BUILD) -G Ninja $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j$(JOBS)

deps:
	./scripts/install-deps

bench: build
	for b in $(BUILD)/bin/bench_*; do "$$b"; done

# The test suite under ThreadSanitizer, in its own build folder.
tsan:
	TSAN_OPTIONS="suppressions=$(CURDIR)/tests/tsan.supp $(TSAN_OPTIONS)" \
	  $(MAKE) test BUILD=build-tsan CMAKE_FLAGS="-DKESTRION_SANITIZE=thread -DKESTRION_BUILD_BENCH=OFF"

# The test suite under AddressSanitizer (leaks included), in its own build folder.
asan:
	ASAN_OPTIONS="detect_leaks=1 $(ASAN_OPTIONS)" \
	  $(MAKE) test BUILD=build-asan CMAKE_FLAGS="-DKESTRION_SANITIZE=address -DKESTRION_BUILD_BENCH=OFF"

# The libFuzzer targets (clang, installed when missing) for FUZZ_SECONDS each, in build-fuzz; not part of test.
FUZZ_SECONDS ?= 60
fuzz:
	JOBS=$(JOBS) ./scripts/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD)
