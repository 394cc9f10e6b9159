# Entry points for a fresh Debian machine: `make run` and `make test`.
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
BUILD   ?= build
PKGS    := cmake g++ make libgtest-dev clang libclang-rt-14-dev tmux binutils
CMAKE_FLAGS ?=

.PHONY: all deps build run test asan fuzz size sfx bench clean

all: build

# Installs the Debian packages the build and the tests need (as root, only when missing).
deps:
	@missing=""; for p in $(PKGS); do dpkg -s $$p >/dev/null 2>&1 || missing="$$missing $$p"; done; \
	if [ -n "$$missing" ]; then \
	  echo "installing:$$missing"; \
	  if [ "$$(id -u)" = 0 ]; then apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; \
	  else sudo apt-get update -qq && sudo DEBIAN_FRONTEND=noninteractive apt-get install -y -qq $$missing; fi; \
	fi

$(BUILD)/CMakeCache.txt:
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS)

build: deps $(BUILD)/CMakeCache.txt
	cmake --build $(BUILD) -j $(JOBS)

run: build
	@if [ -x $(BUILD)/koz ]; then $(BUILD)/koz; else $(BUILD)/dekoz; fi

test: build
	cd $(BUILD) && ctest -j $(JOBS) --output-on-failure

# The same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
asan: deps
	cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKOZ_SANITIZE=ON
	cmake --build build-asan -j $(JOBS)
	cd build-asan && ASAN_OPTIONS=detect_leaks=1 ctest -j $(JOBS) --output-on-failure

# libFuzzer targets, built with clang.
fuzz: deps
	CXX=clang++ cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKOZ_FUZZ=ON -DKOZ_TESTS=OFF
	cmake --build build-fuzz -j $(JOBS)

# The stripped release dekoz must stay below 400 KiB (it is the self-extractor stub).
size: build
	@strip -o $(BUILD)/dekoz.stripped $(BUILD)/dekoz
	@size=$$(stat -c %s $(BUILD)/dekoz.stripped); echo "dekoz stripped: $$size bytes (limit 409600)"; \
	test $$size -lt 409600

# An SFX module file around a dekoz program file (by default the one just built), to be put
# beside koz or into its SFXfiles directory and chosen with -sfx<name>:
#   make sfx DEKOZ=/usr/local/bin/dekoz SFX=build/mine.sfx
DEKOZ ?= $(BUILD)/dekoz
SFX   ?= $(BUILD)/dekoz.sfx
sfx: build
	@rm -f $(SFX)
	$(BUILD)/make_sfx_module $(DEKOZ) $(SFX)

bench: build
	bench/compare ../shared/corpus/canterbury

clean:
	rm -rf $(BUILD) build-asan build-fuzz
