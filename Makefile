# One entry point: `make test` and `make demo` set up their own virtual
# environment, build the extension (incrementally, in build/) and run.
PYTHON ?= python3
VENV := .venv
PY := $(VENV)/bin/python
DEPS_STAMP := $(VENV)/.deps-installed

.PHONY: build test demo bench clean

# Build requirements and test extras come from pyproject.toml, so the list
# lives in one place. cmake and ninja are what scikit-build-core would fetch.
$(DEPS_STAMP): pyproject.toml
	$(PYTHON) -m venv $(VENV)
	$(PY) -m pip install --quiet --upgrade pip
	$(PY) -m pip install --quiet cmake ninja $$($(PY) -c "import tomllib; d = tomllib.load(open('pyproject.toml', 'rb')); print(' '.join(repr(r) for r in d['build-system']['requires'] + d['project']['optional-dependencies']['test']))" | tr -d "'")
	touch $(DEPS_STAMP)

# Reuses build/<wheel tag>/ across runs, so only changed sources recompile.
build: $(DEPS_STAMP)
	$(PY) -m pip install --quiet --no-build-isolation --no-deps .

test: build
	$(PY) -m pytest -q

demo: build
	$(PY) examples/demo.py

bench: build
	@for script in bench/*.py; do echo "== $$script"; $(PY) $$script || exit 1; done

clean:
	rm -rf build $(VENV)
