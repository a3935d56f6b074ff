# The two commands of the README: `make boot` (build the demo boot image and
# boot it in the board simulator) and `make test` (the whole suite).
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all build test boot deps clean

all: build

deps:
	@.ci/deps

build: deps
	cmake -S . -B $(BUILD)
	cmake --build $(BUILD) -j $(JOBS)

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

# `make boot KERNEL=path/to/Image` boots any raw kernel instead of the demo.
KERNEL ?= $(BUILD)/target/demo/demo-kernel.bin
BOOT_IMAGE ?= $(BUILD)/boot.elf

boot: build
	$(BUILD)/bin/corvane-mkimage "$(KERNEL)" -o "$(BOOT_IMAGE)"
	$(BUILD)/bin/corvane-sim --run-kernel "$(BOOT_IMAGE)"

clean:
	rm -rf $(BUILD)
