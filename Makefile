# The front door. Each target first installs whatever Debian packages it
# needs and are missing (and says so), then builds with CMake in build/.
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
BENCH_DIR ?= build-bench
BENCH_ARGS ?=

DEPS := scripts/install-deps.sh
CONFIGURE = cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)

.PHONY: all build run test bench clean

all: build

# The program alone.
build:
	@$(DEPS) build
	$(CONFIGURE)
	cmake --build $(BUILD_DIR) --parallel $(JOBS) --target velmora

run: build
	./$(BUILD_DIR)/velmora

# Everything, then every test.
test:
	@$(DEPS) build test
	$(CONFIGURE)
	cmake --build $(BUILD_DIR) --parallel $(JOBS)
	cd $(BUILD_DIR) && ctest --output-on-failure --no-tests=error --parallel $(JOBS)

# The speed benchmarks, in their own Release tree; they end with a summary
# of every figure and its ratio to its floor. Not part of `make test`.
bench:
	@$(DEPS) build bench
	cmake -S . -B $(BENCH_DIR) -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF -DVELMORA_BENCH=ON $(CMAKE_FLAGS)
	cmake --build $(BENCH_DIR) --parallel $(JOBS) --target velmora_bench
	./$(BENCH_DIR)/bench/velmora_bench $(BENCH_ARGS)

clean:
	rm -rf $(BUILD_DIR) $(BENCH_DIR)
