# Set-up and everyday commands. Each installs what is missing first.
BUILD      ?= build
SAN_BUILD  ?= build-san
JOBS       ?= $(shell nproc)
ARGS       ?=
PREFIX     ?= /usr/local
# The project's own builds turn warnings into errors; a plain cmake build
# (a packager's) does not.
CONFIGURE  = -DTORVANE_DEVELOPER=ON

.PHONY: deps build demo fleet-demo install package test test-release test-sanitize test-valgrind fuzz \
	test-package format-check bench clean deps-test

# Each target installs the packages of the groups it uses (scripts/install-deps:
# one dpkg-query when nothing is missing).
deps:
	@sh scripts/install-deps build

# Configured once; later runs only bring the targets they need up to date
# (the build itself re-configures when a CMakeLists.txt changed). After the
# packages, even under make -j.
$(BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CONFIGURE)

$(SAN_BUILD)/CMakeCache.txt: | deps
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTORVANE_SANITIZE=ON $(CONFIGURE)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

# Builds torvane and ilo-sim only, and runs torvane against ILO_URL when it
# is set, else against ilo-sim.
demo: deps $(BUILD)/CMakeCache.txt
	@cmake --build $(BUILD) -j $(JOBS) --target torvane ilo-sim
	@sh scripts/demo $(BUILD) $(ARGS)

# The Ansible collection torvane.boot of ansible/, by ansible-galaxy:
# $(BUILD)/torvane-boot-<version>.tar.gz. (cmake runs again: it finds
# ansible-galaxy once the fleet group has installed it.)
.PHONY: ansible-collection
ansible-collection: deps $(BUILD)/CMakeCache.txt
	@sh scripts/install-deps fleet
	@cmake $(BUILD) >/dev/null
	cmake --build $(BUILD) --target ansible_collection

# torvane, its man page, bash completion and (when ansible-galaxy is there)
# the Ansible collection under PREFIX (and DESTDIR).
install: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS) --target torvane docs ansible_collection
	cmake --install $(BUILD) --prefix $(PREFIX)

# build/torvane_<version>_<arch>.deb, of torvane, its documents and the
# Ansible collection.
package: deps $(BUILD)/CMakeCache.txt
	@sh scripts/install-deps package
	@cmake $(BUILD) >/dev/null
	cmake --build $(BUILD) -j $(JOBS) --target torvane docs ansible_collection
	cd $(BUILD) && cpack

# Every stage below, each without a controlling terminal, then one closing
# line: "N passed, N failed".
test: deps-test
	@sh scripts/run-tests $(MAKE)

deps-test:
	@sh scripts/install-deps build test

# Twenty simulated iLOs and the Ansible playbook of examples/ansible against
# them. ARGS go to ansible-playbook: make fleet-demo ARGS=--check
fleet-demo: deps $(BUILD)/CMakeCache.txt
	@sh scripts/install-deps fleet
	@cmake $(BUILD) >/dev/null
	@cmake --build $(BUILD) -j $(JOBS) --target torvane ilo-sim ansible_collection
	@sh scripts/fleet-demo $(BUILD) $(ARGS)

test-release: deps-test build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure

# Without the fleet test: it runs the torvane code paths of the end-to-end
# tests again, twenty sanitized runs at a time.
test-sanitize: deps-test $(SAN_BUILD)/CMakeCache.txt
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ctest -j $(JOBS) -LE fleet --output-on-failure

# Whole runs of the real binary under memcheck: no error, no definite leak.
test-valgrind: deps-test build
	sh scripts/valgrind-e2e $(BUILD)

fuzz: deps-test
	@sh scripts/fuzz

# The .deb is lintian clean, and the torvane unpacked from it runs.
test-package: deps-test build
	sh scripts/check-package $(BUILD)

format-check: deps-test
	@sh scripts/format-check

bench: deps
	@sh scripts/install-deps bench
	$(MAKE) build
	@sh bench/run $(BUILD)
	@sh bench/fleet $(BUILD)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) build-fuzz
