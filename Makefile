# The two commands: `make run` (the bundled example; CASE=DIR for another) and `make test` (every test);
# `make plots` also draws the example's figures, `make validate` writes the
# validation report (docs/validation/) from the single- and double-precision builds.
BUILD ?= build
BUILD_DOUBLE ?= build-double
JOBS ?= $(shell nproc 2>/dev/null || echo 2)
CMAKE_FLAGS ?=
PYTHON ?= /usr/bin/python3

.PHONY: all build test run plots validate clean

# Paths go to the shell as single-quoted words, so that they may hold blanks
# and quotes: $(call quoted,PATH).
quoted = '$(subst ','\'',$(1))'

# Each target first installs the Debian packages it needs and the machine lacks
# (tools/install_deps.sh; GSHE_NO_INSTALL=1 skips that), then builds.
DEPS = bash tools/install_deps.sh
define configure_and_build
@cmake -S . -B $(call quoted,$(BUILD)) -DCMAKE_BUILD_TYPE=Release $(CMAKE_FLAGS) >/dev/null
@cmake --build $(call quoted,$(BUILD)) -j $(JOBS)
endef

all: build

build:
	@$(DEPS) build
	$(configure_and_build)

test:
	@$(DEPS) test
	$(configure_and_build)
	@rm -rf $(call quoted,$(BUILD)/skipped)
	@cd $(call quoted,$(BUILD)) && { ctest --output-on-failure -j $(JOBS); status=$$?; \
	  for note in skipped/*.txt; do [ -f "$$note" ] && cat "$$note"; done; exit $$status; }

# CASE=examples/NAME (or any folder holding the four inputs) runs that case instead.
run:
	@$(DEPS) run
	$(configure_and_build)
	@bash tools/run_example.sh $(call quoted,$(BUILD)/gshe) $(if $(CASE),$(call quoted,$(CASE)))

# Runs the example in a fresh folder, then draws its figures and writes its CSV there.
plots:
	@$(DEPS) plots
	$(configure_and_build)
	@bash tools/run_example.sh $(call quoted,$(BUILD)/gshe) >$(call quoted,$(BUILD)/plots_run.txt) || \
	  { cat $(call quoted,$(BUILD)/plots_run.txt); exit 1; }
	@cat $(call quoted,$(BUILD)/plots_run.txt)
	@run=$$(sed -n 's/^results in //p' $(call quoted,$(BUILD)/plots_run.txt)); \
	  $(PYTHON) tools/gshe_post.py plot "$$run" && $(PYTHON) tools/gshe_post.py csv "$$run"

# The validation report: the program against analytic solutions and the sandbox
# experiment, in single and double precision; exits non-zero when a check leaves its band.
validate:
	@$(DEPS) validate
	$(configure_and_build)
	@cmake -S . -B $(call quoted,$(BUILD_DOUBLE)) -DCMAKE_BUILD_TYPE=Release -DGSHE_DOUBLE=ON -DGSHE_BENCH=OFF -DGSHE_TESTS=OFF \
	  $(CMAKE_FLAGS) >/dev/null
	@cmake --build $(call quoted,$(BUILD_DOUBLE)) -j $(JOBS) --target gshe
	@$(PYTHON) tools/gshe_validate.py --gshe $(call quoted,$(BUILD)/gshe) --gshe-double $(call quoted,$(BUILD_DOUBLE)/gshe) \
	  --out docs/validation

clean:
	rm -rf $(call quoted,$(BUILD)) $(call quoted,$(BUILD_DOUBLE))
