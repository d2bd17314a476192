# Entry points: `make run` starts the service with its defaults, `make test` runs every test.
# Both install what is missing first (Debian packages, as root).

BUILD      ?= build
ASAN_BUILD ?= build-asan
CMAKE_ARGS ?=
JOBS       ?= $(shell nproc)

.PHONY: all deps build build-asan build-fuzz run test check-layering unit-test integration-test browser-test asan-test fuzz bench clean \
        run-unit-test run-integration-test run-browser-test run-asan-unit-test run-asan-integration-test \
        run-postgres-integration-test

all: build

deps:
	@scripts/install-deps

build: deps
	@cmake -G Ninja -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DVARNOKE_WERROR=ON $(CMAKE_ARGS) >/dev/null
	@scripts/timed "release build" ninja -C $(BUILD) -j $(JOBS)

build-asan: deps
	@cmake -G Ninja -S . -B $(ASAN_BUILD) -DCMAKE_BUILD_TYPE=Asan -DVARNOKE_WERROR=ON $(CMAKE_ARGS) >/dev/null
	@scripts/timed "sanitizer build" ninja -C $(ASAN_BUILD) -j $(JOBS)

build-fuzz: deps
	@CC=clang-14 CXX=clang++-14 cmake -G Ninja -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVARNOKE_FUZZ=ON >/dev/null
	@ninja -C build-fuzz -j $(JOBS) $$(cd fuzz && ls *_fuzz.cpp | sed 's/\.cpp$$//')

# Every fuzz target for FUZZ_SECONDS (default 60) each.
fuzz: build-fuzz
	fuzz/run-all

run: build
	./$(BUILD)/varnoke-s3

# Test runs side by side: unit tests one process per test case (ctest -j), integration tests
# on TEST_WORKERS pytest-xdist workers per build (they mostly wait on the service, so more
# workers than cores keep the machine busy; the `heavy` ones run one after another on one
# worker), the browser test files at once. Each pass hands out ports from its own range below
# the kernel's ephemeral ports (VARNOKE_TEST_PORT_BASE), so passes running together never meet.
TEST_WORKERS ?= $(shell echo $$(( $(JOBS) * 2 )))
PYTEST       = /usr/bin/python3 -m pytest -q -p no:cacheprovider -n $(TEST_WORKERS) --dist loadgroup
BROWSER_TEST = node --test --test-concurrency=$$(ls *.test.mjs | wc -l)
ASAN_ENV     = ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

unit-test: build
	@$(MAKE) --no-print-directory run-unit-test

integration-test: build
	@$(MAKE) --no-print-directory run-integration-test

# The pages in Debian's Chromium, driven by playwright-core (tests/browser); screenshots land in
# tests/browser/screenshots/.
browser-test: build
	@$(MAKE) --no-print-directory run-browser-test

# Each folder under src/ includes only the folders below it (scripts/check-layering).
check-layering:
	@scripts/check-layering

# The include order of src/, both builds, then at once: the unit, integration and browser tests
# on the release build, and the unit tests and the integration tests (without the heavy
# transfers) on the AddressSanitizer + UndefinedBehaviorSanitizer build; then the integration
# tests once more with the metadata on PostgreSQL (a server the tests start), after the others
# so that the timing tests do not meet a sixth suite's load. Each run's output is printed whole
# when it ends.
test: check-layering build build-asan
	@$(MAKE) --no-print-directory -j 5 --output-sync=target run-unit-test run-integration-test \
	  run-browser-test run-asan-unit-test run-asan-integration-test
	@$(MAKE) --no-print-directory run-postgres-integration-test

asan-test: build-asan
	@$(MAKE) --no-print-directory -j 2 --output-sync=target run-asan-unit-test run-asan-integration-test

# The runs behind the targets above, on builds that exist already.
run-unit-test:
	scripts/timed "unit tests" ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)

run-integration-test:
	VARNOKE_BINARY=$(CURDIR)/$(BUILD)/varnoke-s3 VARNOKE_TEST_PORT_BASE=10000 \
	  scripts/timed "integration tests" $(PYTEST) tests/integration

# Every service of the integration tests on a PostgreSQL database of its own.
run-postgres-integration-test:
	VARNOKE_TEST_DATABASE=postgresql VARNOKE_BINARY=$(CURDIR)/$(BUILD)/varnoke-s3 \
	  VARNOKE_TEST_PORT_BASE=24000 scripts/timed "PostgreSQL integration tests" $(PYTEST) tests/integration

run-browser-test:
	cd tests/browser && VARNOKE_BINARY=$(CURDIR)/$(BUILD)/varnoke-s3 VARNOKE_TEST_PORT_BASE=30000 \
	  ../../scripts/timed "browser tests" $(BROWSER_TEST)

run-asan-unit-test:
	UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 scripts/timed "sanitizer unit tests" ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

run-asan-integration-test:
	$(ASAN_ENV) VARNOKE_BINARY=$(CURDIR)/$(ASAN_BUILD)/varnoke-s3 VARNOKE_TEST_PORT_BASE=20000 \
	  scripts/timed "sanitizer integration tests" $(PYTEST) -m "not heavy" tests/integration

# The side-by-side benchmark against nginx (about five minutes): the service and the load
# generator in their own release build, results in bench/results/.
BENCH_BUILD ?= build-bench
bench: deps
	@cmake -G Ninja -S . -B $(BENCH_BUILD) -DCMAKE_BUILD_TYPE=Release -DVARNOKE_BENCH=ON -DVARNOKE_BUILD_TESTS=OFF $(CMAKE_ARGS) >/dev/null
	@ninja -C $(BENCH_BUILD) -j $(JOBS) varnoke-s3 varnoke-loadgen
	VARNOKE_BENCH_BUILD=$(CURDIR)/$(BENCH_BUILD) bench/run-bench

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) build-fuzz
