# The two set-up commands: `make run` and `make check`. Both install what is missing first.
JOBS ?= $(shell nproc)

.PHONY: all deps run check build-release build-check bench clean

all: build-release

deps:
	bash scripts/install-deps.sh

build-release: deps
	cmake --preset release
	cmake --build --preset release -j $(JOBS)

build-check: deps
	cmake --preset check
	cmake --build --preset check -j $(JOBS)

run: build-release
	bash scripts/run-leafscan.sh build/release/stage

# The suite runs twice: under the sanitizers, and on the release tree that users run.
check: build-check build-release
	ctest --preset check -j $(JOBS)
	ctest --preset release -j $(JOBS)

bench: build-release
	bash scripts/run-benchmarks.sh build/release

clean:
	rm -rf build
