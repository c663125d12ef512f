# Set-up and everyday commands. Each installs what is missing first.
BUILD      ?= build
SAN_BUILD  ?= build-san
JOBS       ?= $(shell nproc)
ARGS       ?=

.PHONY: deps build demo fleet-demo test test-release test-sanitize test-valgrind fuzz bench clean

deps:
	@sh scripts/install-deps

build: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release
	cmake --build $(BUILD) -j $(JOBS)

# Runs torvane against ILO_URL when it is set, else against ilo-sim.
demo: build
	@sh scripts/demo $(BUILD) $(ARGS)

# Twenty simulated iLOs and the Ansible playbook of examples/ansible against
# them. ARGS go to ansible-playbook: make fleet-demo ARGS=--check
fleet-demo: build
	@sh scripts/fleet-demo $(BUILD) $(ARGS)

test: test-release test-sanitize test-valgrind fuzz

test-release: build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure

# Without the fleet test: it runs the torvane code paths of the end-to-end
# tests again, twenty sanitized runs at a time.
test-sanitize: deps
	cmake -S . -B $(SAN_BUILD) -DCMAKE_BUILD_TYPE=Debug -DTORVANE_SANITIZE=ON
	cmake --build $(SAN_BUILD) -j $(JOBS)
	cd $(SAN_BUILD) && ctest -j $(JOBS) -LE fleet --output-on-failure

# Whole runs of the real binary under memcheck: no error, no definite leak.
test-valgrind: build
	sh scripts/valgrind-e2e $(BUILD)

fuzz: deps
	@sh scripts/fuzz

bench: deps
	@sh scripts/install-deps --bench
	$(MAKE) build
	@sh bench/run $(BUILD)
	@sh bench/fleet $(BUILD)

clean:
	rm -rf $(BUILD) $(SAN_BUILD) build-fuzz
