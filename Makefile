# The two commands of the README, and the builds developers use beside them.
JOBS ?= $(shell nproc)
CMAKE_GEN := -G Ninja
FUZZ_SECONDS ?= 10

.PHONY: setup demo test bench test-sanitize test-tsan fuzz clean

setup:
	scripts/setup

demo: setup
	cmake -S . -B build/release $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF -DVELMORA_DEVELOPMENT=OFF
	cmake --build build/release -j $(JOBS) --target velmora
	mkdir -p out
	build/release/bin/velmora --acceptance-smoke --output-dir out

# Builds every benchmark beside the tests (compile and link only), so a benchmark that no longer
# builds fails here.
test: setup
	cmake -S . -B build/dev $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DVELMORA_WERROR=ON -DVELMORA_DEVELOPMENT=ON -DVELMORA_BENCH=ON
	cmake --build build/dev -j $(JOBS)
	cd build/dev && { ctest -j $(JOBS) --output-on-failure --timeout 600; status=$$?; $(CURDIR)/scripts/list-skipped .; exit $$status; }

bench: setup
	cmake -S . -B build/bench $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF -DVELMORA_BENCH=ON
	cmake --build build/bench -j $(JOBS) --target velmora_benches
	scripts/run-benches build/bench

test-sanitize: setup
	cmake -S . -B build/asan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_DEVELOPMENT=ON -DVELMORA_SANITIZE=address,undefined
	cmake --build build/asan -j $(JOBS)
	cd build/asan && { LSAN_OPTIONS=suppressions=$(CURDIR)/scripts/lsan.supp ctest -j $(JOBS) --output-on-failure --timeout 1200; status=$$?; $(CURDIR)/scripts/list-skipped .; exit $$status; }

test-tsan: setup
	cmake -S . -B build/tsan $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_DEVELOPMENT=ON -DVELMORA_SANITIZE=thread
	cmake --build build/tsan -j $(JOBS)
	cd build/tsan && TSAN_OPTIONS="halt_on_error=1 suppressions=$(CURDIR)/scripts/tsan.supp" ctest -j $(JOBS) --output-on-failure --timeout 1200

fuzz:
	VELMORA_SETUP_FUZZ=1 scripts/setup
	CC=clang-16 CXX=clang++-16 cmake -S . -B build/fuzz $(CMAKE_GEN) -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELMORA_FUZZ=ON -DVELMORA_TESTS=OFF
	cmake --build build/fuzz -j $(JOBS) --target velmora_fuzzers
	scripts/run-fuzzers build/fuzz $(FUZZ_SECONDS)

clean:
	rm -rf build
