# make run   installs what is missing, builds and plays the demo book headless
# make test  installs what is missing, builds and runs the whole suite
# make bench builds and runs the benchmarks
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test bench tsan asan fuzz clean

all: build

deps:
	@scripts/install-deps

configure: deps
	@cmake -S . -B $(BUILD) -G Ninja > /dev/null

build: configure
	@cmake --build $(BUILD) -j $(JOBS)

run: build
	@echo "== the actors of the demo book"
	@$(BUILD)/quandelle actors demo/Data/Datasets/Akonglong
	@echo "== playing demo/tour.scn"
	@$(BUILD)/quandelle play --headless --content demo --data $(BUILD)/play-data --storage $(BUILD)/storage --script demo/tour.scn

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD)/bench_*; do echo "== $$b"; $$b; done

# The threaded code under ThreadSanitizer, the whole suite under ASan + UBSan.
tsan: deps
	@cmake -S . -B build-tsan -G Ninja -DQUANDELLE_SANITIZE=thread > /dev/null
	@cmake --build build-tsan -j $(JOBS) --target test_content test_update test_platform test_arscene
	export TSAN_OPTIONS="halt_on_error=0 suppressions=$(CURDIR)/tests/tsan.supp"; \
	build-tsan/test_content && build-tsan/test_update && build-tsan/test_platform && build-tsan/test_arscene

asan: deps
	@cmake -S . -B build-asan -G Ninja -DQUANDELLE_SANITIZE=address,undefined > /dev/null
	@cmake --build build-asan -j $(JOBS)
	cd build-asan && ctest --output-on-failure -j $(JOBS)

# Every reader of outside bytes under libFuzzer (clang, ASan + UBSan), each for
# FUZZ_SECONDS; the corpora and findings stay in build-fuzz (fuzz/README.md).
FUZZ_SECONDS ?= 60
fuzz:
	@scripts/install-deps --fuzz
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DQUANDELLE_FUZZ=ON \
	  -DQUANDELLE_SANITIZE=fuzzer-no-link,address,undefined > /dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzz_targets
	@fuzz/run build-fuzz $(FUZZ_SECONDS)

clean:
	rm -rf $(BUILD) build-tsan build-asan build-fuzz
