# The front door. Each target first installs whatever Debian packages it
# needs and are missing (and says so), then builds with CMake in build/.
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=

DEPS := scripts/install-deps.sh
CONFIGURE = cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)

.PHONY: all build run test clean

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

clean:
	rm -rf $(BUILD_DIR)
