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
	test-package format-check bench clean

deps:
	@sh scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CONFIGURE)
	cmake --build $(BUILD) -j $(JOBS)

# Configured once; later runs only bring the two programs up to date (the
# build itself re-configures when a CMakeLists.txt changed).
$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CONFIGURE)

# Runs torvane against ILO_URL when it is set, else against ilo-sim.
demo: deps $(BUILD)/CMakeCache.txt
	@cmake --build $(BUILD) -j $(JOBS) --target torvane ilo-sim
	@sh scripts/demo $(BUILD) $(ARGS)

# torvane, its man page and bash completion under PREFIX (and DESTDIR).
install: build
	cmake --install $(BUILD) --prefix $(PREFIX)

# build/torvane_<version>_<arch>.deb
package: build
	cmake --build $(BUILD) --target package

# Every stage below, then one closing line: "N passed, N failed".
test: deps
	@sh scripts/run-tests $(MAKE)

# Twenty simulated iLOs and the Ansible playbook of examples/ansible against
# them. ARGS go to ansible-playbook: make fleet-demo ARGS=--check
fleet-demo: build
	@sh scripts/fleet-demo $(BUILD) $(ARGS)

test-release: build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure

# Without the fleet test: it runs the torvane code paths of the end-to-end
# tests again, twenty sanitized runs at a time.
test-sanitize: deps
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTORVANE_SANITIZE=ON $(CONFIGURE)
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ctest -j $(JOBS) -LE fleet --output-on-failure

# Whole runs of the real binary under memcheck: no error, no definite leak.
test-valgrind: build
	sh scripts/valgrind-e2e $(BUILD)

fuzz: deps
	@sh scripts/fuzz

# The .deb is lintian clean, and the torvane unpacked from it runs.
test-package: build
	sh scripts/check-package $(BUILD)

format-check: deps
	@sh scripts/format-check

bench: deps
	@sh scripts/install-deps --bench
	$(MAKE) build
	@sh bench/run $(BUILD)
	@sh bench/fleet $(BUILD)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) build-fuzz
