# make run   installs what is missing, builds and plays the demo book headless: a
#            scripted tour, then the pages through the synthetic camera
# make test  installs what is missing, builds and runs the whole suite
# make bench builds and runs the benchmarks
# make web   builds the player for the browser into build/web (docs/web.md)
# make web-test  opens it in headless Chromium: the start scene, a click
# make web-bench the browser's benches beside the native figures
BUILD ?= build
JOBS ?= $(shell nproc)

.PHONY: all deps configure build run test bench tsan asan fuzz web web-test web-bench clean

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
	@echo "== playing demo/camera.scn: the synthetic camera over the pages, found by the feature tracker"
	@$(BUILD)/quandelle play --headless --content demo --data $(BUILD)/play-data --storage $(BUILD)/storage --camera synthetic --script demo/camera.scn

test: build
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

bench: build
	@for b in $(BUILD)/bench_*; do echo "== $$b"; $$b; done

# The whole suite under AddressSanitizer + UndefinedBehaviorSanitizer and the
# threaded suites under ThreadSanitizer, each in a tree of its own built with
# the same ninja jobs as the plain build. Every sanitizer report fails the
# run: ASan stops at its first report, UBSan too (halt_on_error), LSan reports
# leaks at exit, and TSan reports each race and exits 66 at the end. The
# threaded suites are the tests labelled "threaded" (update, arscene) and the
# executables of platform and content (engine workers, listener lists).
ASAN_BUILD ?= build-asan
TSAN_BUILD ?= build-tsan
# The ASan run preloads tests/keep_loaded.c, which keeps every library
# mapped until exit, so that the GL driver's memory is not taken for a leak.
ASAN_ENV = LD_PRELOAD=$(abspath $(ASAN_BUILD))/keep-loaded.so \
  ASAN_OPTIONS=detect_leaks=1:check_initialization_order=1:verify_asan_link_order=0 \
  LSAN_OPTIONS=suppressions=$(CURDIR)/tests/lsan.supp:print_suppressions=0 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
TSAN_ENV = TSAN_OPTIONS="halt_on_error=0 second_deadlock_stack=1 suppressions=$(CURDIR)/tests/tsan.supp"

tsan: deps
	@cmake -S . -B $(TSAN_BUILD) -G Ninja -DQUANDELLE_SANITIZE=thread > /dev/null
	@cmake --build $(TSAN_BUILD) -j $(JOBS) --target test_content test_update test_platform test_arscene test_vision
	cd $(TSAN_BUILD) && $(TSAN_ENV) ctest --output-on-failure -j $(JOBS) -L threaded
	cd $(TSAN_BUILD) && $(TSAN_ENV) ./test_platform && $(TSAN_ENV) ./test_content

asan: deps
	@cmake -S . -B $(ASAN_BUILD) -G Ninja -DQUANDELLE_SANITIZE=address,undefined > /dev/null
	@cmake --build $(ASAN_BUILD) -j $(JOBS)
	@$(CC) -shared -fPIC -O2 -o $(ASAN_BUILD)/keep-loaded.so tests/keep_loaded.c
	cd $(ASAN_BUILD) && $(ASAN_ENV) ctest --output-on-failure -j $(JOBS)

# Every reader of outside bytes under libFuzzer (clang, ASan + UBSan), each for
# FUZZ_SECONDS; the corpora and findings stay in build-fuzz (fuzz/README.md).
FUZZ_SECONDS ?= 60
fuzz:
	@scripts/install-deps --fuzz
	@CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DQUANDELLE_FUZZ=ON \
	  -DQUANDELLE_SANITIZE=fuzzer-no-link,address,undefined > /dev/null
	@cmake --build build-fuzz -j $(JOBS) --target fuzz_targets
	@fuzz/run build-fuzz $(FUZZ_SECONDS)

# The browser player: emscripten and the libraries built with it (once, into
# a cache folder), then build/web/index.html, quandelle.js and quandelle.wasm,
# and beside them the demo book as a content server's tree, build/web/site,
# published by the native quandelle.
WEB_BUILD ?= build/web
WEB_JOBS ?= 4
web: build
	@scripts/install-deps --web
	@JOBS=$(WEB_JOBS) scripts/build-web-deps
	@NODE_PATH=/usr/share/nodejs emcmake cmake -S . -B $(WEB_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release > /dev/null
	@NODE_PATH=/usr/share/nodejs cmake --build $(WEB_BUILD) -j $(WEB_JOBS)
	@$(BUILD)/quandelle publish demo/Data/Datasets/Akonglong --out $(WEB_BUILD)/site > /dev/null

# The native headless player records the start scene, the category menu,
# the page Story found (tests/web/story.scn, its last frame) and every
# hundredth frame of the tour (demo/tour.scn) with its OpenGL
# renderer (the pictures the browser's must match); headless
# Chromium then runs every case of tests/web/cases against the page
# quandelle serve --web serves (WEB_CASE=TEXT: only the cases whose name
# holds TEXT).
web-test: web build
	@[ -d tests/web/node_modules/puppeteer-core ] || (cd tests/web && npm install --ignore-scripts --no-audit --no-fund)
	@rm -rf $(WEB_BUILD)/reference
	@$(BUILD)/quandelle play --headless --content demo --data $(WEB_BUILD)/reference/data \
	  --storage $(WEB_BUILD)/reference/storage --frames 5 --record-every 5 --record $(WEB_BUILD)/reference/start > /dev/null 2>&1
	@$(BUILD)/quandelle play --headless --content demo --menu --data $(WEB_BUILD)/reference/data \
	  --storage $(WEB_BUILD)/reference/storage --frames 120 --record-every 120 --record $(WEB_BUILD)/reference/menu > /dev/null 2>&1
	@$(BUILD)/quandelle play --headless --content demo --data $(WEB_BUILD)/reference/data \
	  --storage $(WEB_BUILD)/reference/storage --script tests/web/story.scn --record $(WEB_BUILD)/reference/story > /dev/null 2>&1
	@cp $$(ls $(WEB_BUILD)/reference/story/frame-*.png | tail -1) $(WEB_BUILD)/reference/story.png
	@$(BUILD)/quandelle play --headless --content demo --data $(WEB_BUILD)/reference/tour-data \
	  --storage $(WEB_BUILD)/reference/storage --script demo/tour.scn --record-every 100 --record $(WEB_BUILD)/reference/tour > /dev/null 2>&1
	@node tests/web/run.mjs $(BUILD)/quandelle $(WEB_BUILD) $(WEB_CASE)

# The browser's benches beside the native figures: the feature tracker in
# headless Chromium beside the native one, on the same frames
# (bench/web-tracker.mjs), and the player's frame, first frame and sizes
# (bench/web-player-bench.mjs).
web-bench: web build
	@[ -d tests/web/node_modules/puppeteer-core ] || (cd tests/web && npm install --ignore-scripts --no-audit --no-fund)
	@node bench/web-tracker.mjs $(BUILD)/quandelle $(WEB_BUILD) $(BUILD)/bench_web_tracker_bench
	@node bench/web-player-bench.mjs $(BUILD)/quandelle $(WEB_BUILD)

clean:
	rm -rf $(BUILD) $(TSAN_BUILD) $(ASAN_BUILD) build-fuzz $(WEB_BUILD)
