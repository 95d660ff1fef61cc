# The two entry points of the README; everything else is a step they take.
.PHONY: run test build bench setup clean

setup:
	scripts/setup

build: setup
	scripts/build release

run: build
	scripts/run

test: setup
	scripts/test

bench: build
	scripts/bench

clean:
	rm -rf build build-asan build-fuzz
