# The two entry points of the README; everything else is a step they take.
.PHONY: run test build bench fuzz setup clean package

setup:
	scripts/setup

build: setup
	scripts/build release

run: build
	scripts/run

test: setup
	scripts/test

package: setup
	scripts/package

bench: build
	scripts/bench

# Every fuzz target for FUZZ_SECONDS seconds each (default 60), or FUZZ_RUNS executions each.
fuzz: setup
	scripts/fuzz

clean:
	rm -rf build build-asan build-fuzz build-tidy
