# The front door. Each target first installs whatever Debian packages it
# needs and are missing (and says so), then builds with CMake in build/.
BUILD_DIR ?= build
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
# Where `make install` puts the program; DESTDIR, if set, is put in front of
# it for staged installs.
PREFIX ?= /usr/local
DESTDIR ?=

DEPS := scripts/install-deps.sh
CONFIGURE = cmake -S . -B $(BUILD_DIR) $(CMAKE_FLAGS)

.PHONY: all build run test install uninstall package icon screenshot clean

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
	@$(DEPS) build test package desktop
	$(CONFIGURE)
	cmake --build $(BUILD_DIR) --parallel $(JOBS)
	cd $(BUILD_DIR) && ctest --output-on-failure --no-tests=error --parallel $(JOBS)

# The program, its desktop entry and its icons under $(DESTDIR)$(PREFIX).
install: build
	DESTDIR="$(DESTDIR)" cmake --install $(BUILD_DIR) --prefix "$(PREFIX)"

# Removes what the last `make install` from this build folder installed;
# give it the same DESTDIR as that install.
uninstall:
	@test -f $(BUILD_DIR)/install_manifest.txt || { echo "uninstall: nothing installed from $(BUILD_DIR) (no install_manifest.txt)" >&2; exit 1; }
	@while IFS= read -r file || [ -n "$$file" ]; do \
		target="$(DESTDIR)$$file"; \
		if [ -e "$$target" ] || [ -L "$$target" ]; then echo "removing $$target"; rm -f "$$target"; \
		else echo "uninstall: $$target is already gone"; fi; \
	done < $(BUILD_DIR)/install_manifest.txt
	@rm -f $(BUILD_DIR)/install_manifest.txt

# A Debian package of the same files under /usr, in $(BUILD_DIR).
package:
	@$(DEPS) build package
	$(CONFIGURE)
	cmake --build $(BUILD_DIR) --parallel $(JOBS) --target velmora
	cd $(BUILD_DIR) && cpack -G DEB

# Redraws data/velmora.png from the program's own triangle fill.
icon:
	@$(DEPS) build desktop
	$(CONFIGURE)
	cmake --build $(BUILD_DIR) --parallel $(JOBS) --target velmora_make_icon
	./$(BUILD_DIR)/velmora_make_icon data/velmora.png

# Retakes docs/screenshot.png from the real window in a virtual X server.
screenshot:
	@$(DEPS) build desktop
	$(CONFIGURE)
	cmake --build $(BUILD_DIR) --parallel $(JOBS) --target velmora velmora_grab_window
	BUILD_DIR="$(BUILD_DIR)" scripts/screenshot.sh

clean:
	rm -rf $(BUILD_DIR)
