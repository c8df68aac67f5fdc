# Thin wrapper over CMake. `make run` builds and runs zov; `make test` builds
# the sanitizer build and runs every test. Both install what is missing first.
JOBS ?= $(shell nproc)
RELEASE := build/release
DEBUG := build/debug

.PHONY: bootstrap run test build build-debug bench clean

bootstrap:
	@scripts/bootstrap

$(RELEASE)/build.ninja: | bootstrap
	cmake -S . -B $(RELEASE) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOV_BUILD_TESTS=OFF

$(DEBUG)/build.ninja: | bootstrap
	cmake -S . -B $(DEBUG) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZOV_BUILD_BENCH=OFF

build: bootstrap $(RELEASE)/build.ninja
	cmake --build $(RELEASE) -j $(JOBS)

build-debug: bootstrap $(DEBUG)/build.ninja
	cmake --build $(DEBUG) -j $(JOBS)

# Captures this checkout into a data directory under the build tree (twice:
# the second finds no changes), then shows the history and the tree's status.
RUN_DATA := $(abspath $(RELEASE))/run-zov
run: build
	ZOV_DIR=$(RUN_DATA) $(RELEASE)/cmd/zov/zov capture .
	ZOV_DIR=$(RUN_DATA) $(RELEASE)/cmd/zov/zov capture .
	ZOV_DIR=$(RUN_DATA) $(RELEASE)/cmd/zov/zov log --oneline -n 5
	ZOV_DIR=$(RUN_DATA) $(RELEASE)/cmd/zov/zov status

test: build-debug
	@core/detect/fetch_testdata.sh $(DEBUG) || echo "warning: could not fetch the npm test packages; that test will skip" >&2
	ctest --test-dir $(DEBUG) -j $(JOBS) --output-on-failure

bench: build
	$(RELEASE)/bench/zov_bench_hash_tree $(BENCH_DIR)
	$(RELEASE)/bench/zov_bench_startup
	$(RELEASE)/bench/zov_bench_capture 10000
	$(RELEASE)/bench/zov_bench_query 1 50 500
	$(RELEASE)/bench/zov_bench_history 10000

clean:
	rm -rf build
