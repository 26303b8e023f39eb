# The two set-up commands of the README: `make run` and `make test`.
JOBS ?= $(shell nproc 2>/dev/null || echo 2)

.PHONY: run test build bench screenshots deps clean

deps:
	@sh scripts/ensure-deps.sh

# Release build of the programs.
build: deps
	cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCARDECK_TESTS=OFF
	cmake --build build/release -j $(JOBS)

# The card-file window, in the folder run/ so that its card files stay out of the sources.
run: build
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "make run: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); start it in a desktop session, or headless with: xvfb-run make run" >&2; \
	  exit 1; \
	fi
	mkdir -p run
	cd run && ../build/release/app/cardeck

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

# Pictures of the three windows in docs/, drawn offscreen from a scratch card folder.
screenshots: build
	rm -rf build/release/screenshots && mkdir -p build/release/screenshots
	cd build/release/screenshots && QT_QPA_PLATFORM=offscreen ../app/cardeck_screenshots $(CURDIR)/docs

clean:
	rm -rf build
