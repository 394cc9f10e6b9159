# Entry points for a fresh Debian machine: `make run` and `make test`.
JOBS    ?= $(shell nproc 2>/dev/null || echo 2)
BUILD   ?= build
PKGS    := cmake g++ make libgtest-dev clang libclang-rt-14-dev clang-format tmux binutils
CMAKE_FLAGS ?=
# make install: programs and their catalogue go to $(PREFIX)/lib/koz (the program directory,
# where koz looks for KOZ.MSG and KOZ.CFG), with links in $(PREFIX)/bin; DESTDIR stages it.
PREFIX  ?= /usr/local
DESTDIR ?=
# make bench: the files or directories to compare on.
DATA    ?= ../shared/corpus/canterbury

.PHONY: all deps build run test asan fuzz size sfx bench install uninstall format format-check clean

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

install: build
	install -d $(DESTDIR)$(PREFIX)/bin $(DESTDIR)$(PREFIX)/lib/koz $(DESTDIR)$(PREFIX)/share/doc/koz
	install -m 755 $(BUILD)/koz $(BUILD)/dekoz $(DESTDIR)$(PREFIX)/lib/koz/
	install -m 644 $(BUILD)/share/KOZ.MSG $(DESTDIR)$(PREFIX)/lib/koz/
	ln -sfn ../lib/koz/koz $(DESTDIR)$(PREFIX)/bin/koz
	ln -sfn ../lib/koz/dekoz $(DESTDIR)$(PREFIX)/bin/dekoz
	install -m 644 README.md $(DESTDIR)$(PREFIX)/share/doc/koz/

uninstall:
	rm -f $(DESTDIR)$(PREFIX)/bin/koz $(DESTDIR)$(PREFIX)/bin/dekoz
	rm -f $(DESTDIR)$(PREFIX)/lib/koz/koz $(DESTDIR)$(PREFIX)/lib/koz/dekoz \
	  $(DESTDIR)$(PREFIX)/lib/koz/KOZ.MSG $(DESTDIR)$(PREFIX)/share/doc/koz/README.md
	-rmdir $(DESTDIR)$(PREFIX)/lib/koz $(DESTDIR)$(PREFIX)/share/doc/koz 2>/dev/null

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

bench:
	@for d in $(DATA) ""; do \
	  if [ -z "$(strip $(DATA))" ] || { [ -n "$$d" ] && [ ! -e "$$d" ]; }; then \
	    echo "make bench: no benchmark data at '$(DATA)'; name files or directories with DATA=..." >&2; \
	    echo "  for example: make bench DATA=/usr/share/doc" >&2; exit 2; fi; done
	@$(MAKE) --no-print-directory build
	bench/compare --build $(BUILD) $(DATA)

# Every C++ source and header of the project in the layout of .clang-format: `format` rewrites
# them, `format-check` (run by CI) lists what differs and fails.
FORMAT_FILES = $(shell find src tests bench tools -name '*.cpp' -o -name '*.h')
format: deps
	@clang-format -i $(FORMAT_FILES)

format-check: deps
	@clang-format --dry-run --Werror $(FORMAT_FILES) && echo "format-check: every file is in the layout of .clang-format"

clean:
	rm -rf $(BUILD) build-asan build-fuzz
