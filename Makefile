# Set-up and everyday commands. Each installs what is missing first.
BUILD      ?= build
SAN_BUILD  ?= build-san
JOBS       ?= $(shell nproc)
ARGS       ?=
PREFIX     ?= /usr/local
# The project's own builds turn warnings into errors; a plain cmake build
# (a packager's) does not.
CONFIGURE  = -DTORVANE_DEVELOPER=ON

.PHONY: deps deps-test deps-package deps-fleet deps-bench build demo fleet-demo install package test \
	test-release test-sanitize test-valgrind fuzz test-package format-check tidy bench clean

# One step after another, in the order each target lists them: the packages
# first, then the configuration that finds them. (The builds themselves run
# in parallel, inside cmake --build -j.)
.NOTPARALLEL:

# Each target installs the packages of the groups it uses first
# (scripts/install-deps: one dpkg-query when nothing is missing).
deps:
	@sh scripts/install-deps build
deps-test:
	@sh scripts/install-deps build test
deps-package:
	@sh scripts/install-deps build package
deps-fleet:
	@sh scripts/install-deps build fleet
deps-bench:
	@sh scripts/install-deps build bench

# A build directory is configured when it is new, and again whenever packages
# were installed or removed since (dpkg's status file is newer than its
# stamp): the tools that configuring looks for, such as ansible-galaxy for
# the Ansible collection and its checks, are then found whichever target
# installed them, in whatever order the targets ran. Otherwise later runs only
# build (the build itself configures again when a CMakeLists.txt changed).
# The stamp, not CMakeCache.txt: cmake leaves an unchanged cache as it was,
# and a touched one would make the build configure once more.
DPKG_STATUS := $(wildcard /var/lib/dpkg/status)
CONFIGURED = configured-after-packages

$(BUILD)/$(CONFIGURED): $(DPKG_STATUS) | deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CONFIGURE)
	@touch $@

$(SAN_BUILD)/$(CONFIGURED): $(DPKG_STATUS) | deps
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTORVANE_SANITIZE=ON $(CONFIGURE)
	@touch $@

build: deps $(BUILD)/$(CONFIGURED)
	cmake --build $(BUILD) -j $(JOBS)

# Builds torvane and ilo-sim only, and runs torvane against ILO_URL when it
# is set, else against ilo-sim.
demo: deps $(BUILD)/$(CONFIGURED)
	@cmake --build $(BUILD) -j $(JOBS) --target torvane ilo-sim
	@sh scripts/demo $(BUILD) $(ARGS)

# The Ansible collection torvane.boot of ansible/, by ansible-galaxy:
# $(BUILD)/torvane-boot-<version>.tar.gz.
.PHONY: ansible-collection
ansible-collection: deps-fleet $(BUILD)/$(CONFIGURED)
	cmake --build $(BUILD) --target ansible_collection

# torvane, its man page, bash completion and (when ansible-core is
# installed) the Ansible collection under PREFIX (and DESTDIR); the last line
# says whether Ansible finds the collection there, and how to make it.
install: deps $(BUILD)/$(CONFIGURED)
	@sh scripts/install $(BUILD) $(PREFIX) $(JOBS)

# build/torvane_<version>_<arch>.deb, of torvane, its documents and the
# Ansible collection.
package: deps-package $(BUILD)/$(CONFIGURED)
	cmake --build $(BUILD) -j $(JOBS) --target torvane docs ansible_collection
	cd $(BUILD) && cpack

# Every stage below, each without a controlling terminal, then one closing
# line: "N passed, N failed, N skipped".
test: deps-test
	@sh scripts/run-tests $(MAKE)

# Twenty simulated iLOs and the Ansible playbook of examples/ansible against
# them. ARGS go to ansible-playbook: make fleet-demo ARGS=--check
fleet-demo: deps-fleet $(BUILD)/$(CONFIGURED)
	@cmake --build $(BUILD) -j $(JOBS) --target torvane ilo-sim ansible_collection
	@sh scripts/fleet-demo $(BUILD) $(ARGS)

# ctest, then the reason of each test that skipped.
test-release: deps-test build
	@sh scripts/ctest $(BUILD) -j $(JOBS)

# Without the fleet test: it runs the torvane code paths of the end-to-end
# tests again, twenty sanitized runs at a time.
test-sanitize: deps-test $(SAN_BUILD)/$(CONFIGURED)
	cmake --build $(SAN_BUILD) -j $(JOBS)
	@sh scripts/ctest $(SAN_BUILD) -j $(JOBS) -LE fleet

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

# clang-tidy's curated checks (.clang-tidy) on every C++ file, as build/
# compiles it; any finding fails.
tidy: deps-test build
	@sh scripts/tidy $(BUILD)

bench: deps-bench build
	@sh bench/run $(BUILD)
	@sh bench/fleet $(BUILD)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) build-fuzz
