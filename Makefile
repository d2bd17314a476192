# Entry points: `make run` starts the service with its defaults, `make test` runs every test.
# Both install what is missing first (Debian packages, as root).

BUILD      ?= build
ASAN_BUILD ?= build-asan
CMAKE_ARGS ?=
JOBS       ?= $(shell nproc)

.PHONY: all deps build build-asan build-fuzz run test check-layering unit-test integration-test browser-test asan-test fuzz bench clean

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -G Ninja -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DVARNOKE_WERROR=ON $(CMAKE_ARGS) >/dev/null
	@ninja -C $(BUILD) -j $(JOBS)

build-asan: deps
	@cmake -G Ninja -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Asan -DVARNOKE_WERROR=ON $(CMAKE_ARGS) >/dev/null
	@ninja -C $(ASAN_BUILD) -j $(JOBS)

build-fuzz: deps
	@CC=clang-14 CXX=clang++-14 cmake -G Ninja -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOKE_FUZZ=ON >/dev/null
	@ninja -C build-fuzz -j $(JOBS) $$(cd fuzz && ls *_fuzz.cpp | sed 's/\.cpp$$//')

# Every fuzz target for FUZZ_SECONDS (default 60) each.
fuzz: build-fuzz
	fuzz/run-all

run: build
	./$(BUILD)/varnoke-s3

unit-test: build
	ctest --test-dir $(BUILD) --output-on-failure

integration-test: build
	VARNOKE_BINARY=$(CURDIR)/$(BUILD)/varnoke-s3 /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/integration

# The pages in Debian's Chromium, driven by playwright-core (tests/browser); screenshots land in
# tests/browser/screenshots/.
browser-test: build
	cd tests/browser && VARNOKE_BINARY=$(CURDIR)/$(BUILD)/varnoke-s3 node --test --test-concurrency=1

# Each folder under src/ includes only the folders below it (scripts/check-layering).
check-layering:
	@scripts/check-layering

# The include order of src/ first, then unit, integration and browser tests on the release
# build, then the unit tests and the integration tests (without the heavy transfers) on the
# AddressSanitizer + UndefinedBehaviorSanitizer build.
test: check-layering build build-asan
	ctest --test-dir $(BUILD) --output-on-failure
	VARNOKE_BINARY=$(CURDIR)/$(BUILD)/varnoke-s3 /usr/bin/python3 -m pytest -q -p no:cacheprovider tests/integration
	$(MAKE) --no-print-directory browser-test
	$(MAKE) --no-print-directory asan-test

asan-test: build-asan
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 ctest --test-dir $(ASAN_BUILD) --output-on-failure
	ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
	  VARNOKE_BINARY=$(CURDIR)/$(ASAN_BUILD)/varnoke-s3 \
	  /usr/bin/python3 -m pytest -q -p no:cacheprovider -m "not heavy" tests/integration

# The side-by-side benchmark against nginx (about five minutes): the service and the load
# generator in their own release build, results in bench/results/.
BENCH_BUILD ?= build-bench
bench: deps
	@cmake -G Ninja -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DVARNOKE_BENCH=ON -DVARNOKE_BUILD_TESTS=OFF $(CMAKE_ARGS) >/dev/null
	@ninja -C $(BENCH_BUILD) -j $(JOBS) varnoke-s3 varnoke-loadgen
	VARNOKE_BENCH_BUILD=$(CURDIR)/$(BENCH_BUILD) bench/run-bench

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz
