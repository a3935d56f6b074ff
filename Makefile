# The two commands of the README: `make boot` (build the demo boot image and
# boot it in the board simulator) and `make test` (the whole suite).
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all build test boot fuzz deps clean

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

# `make fuzz FUZZ_SECONDS=N`: the LZMA fuzzer from the seeds in
# tests/fuzz/corpus (remade by $(BUILD)/bin/corvane-fuzz-seeds tests/fuzz/corpus);
# what it finds goes to $(BUILD)/fuzz, not to the seeds.
FUZZ_SECONDS ?= 60

fuzz: build
	mkdir -p $(BUILD)/fuzz/corpus
	$(BUILD)/bin/corvane-lzma-fuzz -max_total_time=$(FUZZ_SECONDS) -max_len=8192 \
		-artifact_prefix=$(BUILD)/fuzz/ $(BUILD)/fuzz/corpus tests/fuzz/corpus

clean:
	rm -rf $(BUILD)
