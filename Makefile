# Entry points: `make test` builds everything and runs every test through
# CTest; `make demo` builds a sample BBS installation in build/demo and runs
# vellox on it; `make bench` times a whole run on a large sample (see
# bench/run_bench.sh); `make install` installs the programs, stripped, and
# their manual pages under PREFIX (default /usr/local; DESTDIR is honoured
# for staging);
# `make package` builds a Debian package in build/; `make soak` runs the soak
# test of nodes and runs on one networked installation for 10 minutes
# (SOAK_SECONDS to choose; `make test` runs it for 30 s); `make fuzz` builds
# the libFuzzer harnesses with clang in build-fuzz and runs each for
# FUZZ_SECONDS (default 60), new inputs going to build-fuzz/corpus and
# failing ones to build-fuzz/artifacts; `make crash` kills vellox at
# CRASH_POINTS (default 200) random moments of runs on installations of
# CRASH_MESSAGES (default 30000) messages and checks what each stop left
# (`make test` does it at 8 moments; CRASH_SEED repeats a drawn series).
# Each configures first; demo, install and package build only the programs
# they need. Before that, each installs the Debian packages it needs that the
# machine lacks (the lists of packages.txt, through .ci/install-packages:
# apt-get as root, else sudo, else the one apt-get line to run, and a stop).

BUILD := build
JOBS := $(shell nproc 2>/dev/null || echo 2)
DEMO_DRIVE := $(CURDIR)/$(BUILD)/demo

PREFIX ?= /usr/local
PROGRAMS := vellox isamtool msgtool vellox-sample

# $(call packages,LIST...): the missing packages of those lists installed.
packages = bash .ci/install-packages $(1)

define configure
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=RelWithDebInfo
endef

define build_all
	$(configure)
	cmake --build $(BUILD) -j$(JOBS)
endef

SOAK_SECONDS ?= 600
CRASH_POINTS ?= 200
CRASH_MESSAGES ?= 30000
CRASH_SEED ?=

.PHONY: test demo bench install package soak crash fuzz

test:
	$(call packages,build test)
	$(build_all)
	cd $(BUILD) && ctest --output-on-failure -j$(JOBS)

# The demo installation is a drive of its own: C: is build/demo, the BBS lives
# in C:\WC, and vellox runs there as a sysop would run it.
demo:
	$(call packages,build)
	$(configure)
	cmake --build $(BUILD) -j$(JOBS) --target vellox vellox-sample
	rm -rf $(DEMO_DRIVE)
	mkdir -p $(DEMO_DRIVE)
	VELLOX_DRIVES='C=$(DEMO_DRIVE)' $(BUILD)/tools/vellox-sample 'C:\WC'
	cd $(DEMO_DRIVE)/WC && code=0; \
	  VELLOX_DRIVES='C=$(DEMO_DRIVE)' WCHOME='C:\WC' $(CURDIR)/$(BUILD)/tools/vellox || code=$$?; \
	  echo "vellox ended with exit code $$code"; test $$code -le 1

# A sample of 1,000,000 messages, made once into build/bench/samples; a smaller
# one for a quick try: BENCH_MESSAGES=100000 make bench.
bench:
	$(call packages,build bench)
	$(build_all)
	BUILD=$(BUILD) bash bench/run_bench.sh $(BENCH_MESSAGES)

install:
	$(call packages,build)
	$(configure)
	cmake --build $(BUILD) -j$(JOBS) --target $(PROGRAMS) manual_pages
	DESTDIR='$(DESTDIR)' cmake --install $(BUILD) --prefix '$(PREFIX)' --strip

# build/vellox_VERSION_ARCH.deb, installing under /usr.
package:
	$(call packages,build package)
	$(configure)
	cmake --build $(BUILD) -j$(JOBS) --target $(PROGRAMS) manual_pages
	cd $(BUILD) && cpack -G DEB

soak:
	$(call packages,build)
	$(configure)
	cmake --build $(BUILD) -j$(JOBS) --target tools_tests bbs-node
	VELLOX_SOAK_SECONDS=$(SOAK_SECONDS) $(BUILD)/tests/tools_tests --gtest_filter='Soak.*'

crash:
	$(call packages,build test)
	$(configure)
	cmake --build $(BUILD) -j$(JOBS) --target tools_tests vellox isamtool
	VELLOX_CRASH_POINTS=$(CRASH_POINTS) VELLOX_CRASH_MESSAGES=$(CRASH_MESSAGES) VELLOX_CRASH_SEED=$(CRASH_SEED) \
	  $(BUILD)/tests/tools_tests --gtest_filter='Crash.*'

FUZZ_BUILD := build-fuzz
FUZZ_SECONDS ?= 60
FUZZERS := FileblockFuzz MessageFuzz ConfigFuzz InstallationFuzz BlockListFuzz UserBasesFuzz

fuzz:
	$(call packages,build fuzz)
	cmake -S . -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ -DVELLOX_FUZZ=ON -DVELLOX_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build $(FUZZ_BUILD) -j$(JOBS) --target fuzz_harnesses
	for h in $(FUZZERS); do \
	  mkdir -p $(FUZZ_BUILD)/corpus/$$h $(FUZZ_BUILD)/artifacts/$$h && \
	  $(FUZZ_BUILD)/tests/fuzz/$$h -max_total_time=$(FUZZ_SECONDS) -timeout=10 -rss_limit_mb=2048 \
	    -artifact_prefix=$(FUZZ_BUILD)/artifacts/$$h/ $(FUZZ_BUILD)/corpus/$$h tests/fuzz/corpus/$$h || exit 1; \
	done

# `make sweep` runs the whole-run fault sweep in full (the default test run
# takes a sample): the run on the sweep's installation with an I/O error,
# and on writes a full disk and a short write, at every call in turn, and
# the power cut after every call; each followed by the check of the bases,
# VELLOX.CFG, NODEINFO.DAT and the exit, and by a clean second run
# (tests/app/RunFaultSweepTest.cpp). VELLOX_SWEEP_SEED, VELLOX_SWEEP_MESSAGES
# and VELLOX_SWEEP_NET sweep the standard sample of that seed, size and
# network type instead.
.PHONY: sweep
sweep:
	$(call packages,build)
	$(configure)
	cmake --build $(BUILD) -j$(JOBS) --target app_tests
	VELLOX_SWEEP=full $(if $(VELLOX_SWEEP_SEED),VELLOX_SWEEP_SEED=$(VELLOX_SWEEP_SEED)) \
	  $(if $(VELLOX_SWEEP_MESSAGES),VELLOX_SWEEP_MESSAGES=$(VELLOX_SWEEP_MESSAGES)) \
	  $(if $(VELLOX_SWEEP_NET),VELLOX_SWEEP_NET=$(VELLOX_SWEEP_NET)) $(BUILD)/tests/app_tests --gtest_filter='Faults/RunFaultSweep.*:RunFaultSweepReference.*:RunFaultRegression.*'
