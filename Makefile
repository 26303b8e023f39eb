# The two set-up commands of the README: `make run` and `make test`.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: run test build bench deps clean

deps:
	@sh scripts/ensure-deps.sh

# Release build of the programs; runs the main program (for now the cvdbf tool's help).
build: deps
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCARDECK_TESTS=OFF
	cmake --build build/release -j $(JOBS)

run: build
	./build/release/tools/cvdbf --help

# Debug build with AddressSanitizer and UndefinedBehaviorSanitizer; every test through CTest.
test: deps
	cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCARDECK_SANITIZE=ON
	cmake --build build/test -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
	  ctest --test-dir build/test --output-on-failure -j $(JOBS)

bench: deps
	cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release -DCARDECK_TESTS=OFF -DCARDECK_BENCH=ON
	cmake --build build/bench -j $(JOBS)
	@for b in build/bench/bench/*_bench; do echo "== $$b"; $$b; done

clean:
	rm -rf build
