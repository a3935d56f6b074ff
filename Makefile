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

boot: build
	@echo "make boot: the boot image is not built yet"

clean:
	rm -rf $(BUILD)
