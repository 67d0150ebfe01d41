# Thin wrapper over CMake so that the README's commands stay short.
JOBS ?= 2
CMAKE_FLAGS ?=

.PHONY: demo test tsan build release python clean

# Builds the program and runs it on the shipped example, printing the listing.
demo:
	cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DTOPBIN_TESTS=OFF -DTOPBIN_BENCH=OFF $(CMAKE_FLAGS) >/dev/null
	cmake --build build-release -j$(JOBS)
	examples/run-demo build-release

# Builds everything, the Python package included, and runs every test, then
# again under the address and undefined-behaviour sanitizers (without the
# Python package), then the end-to-end tests under the thread sanitizer.
test:
	tools/ensure-deps
	cmake -S . -B build -DTOPBIN_WERROR=ON -DTOPBIN_PYTHON=ON $(CMAKE_FLAGS)
	cmake --build build -j$(JOBS)
	ctest --test-dir build --output-on-failure -j$(JOBS)
	cmake -S . -B build-asan -DTOPBIN_SANITIZE=ON -DTOPBIN_WERROR=ON -DTOPBIN_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build build-asan -j$(JOBS)
	ctest --test-dir build-asan --output-on-failure -j$(JOBS)
	$(MAKE) tsan

# The end-to-end tests again on programs built with the thread sanitizer,
# and the field layer read by many threads at once as the Python package
# reads it.
tsan:
	cmake -S . -B build-tsan -DTOPBIN_TSAN=ON -DTOPBIN_WERROR=ON -DTOPBIN_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build build-tsan -j$(JOBS) --target e2e_tests fieldio_tests
	ctest --test-dir build-tsan --output-on-failure -j$(JOBS) -L e2e
	ctest --test-dir build-tsan --output-on-failure -j$(JOBS) -R '^IndexedFile\.'

release:
	cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DTOPBIN_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build build-release -j$(JOBS)

# Builds the Python package fieldfile into build-python/fieldfile:
# PYTHONPATH=build-python /usr/bin/python3 -m fieldfile --help
python:
	cmake -S . -B build-python -DCMAKE_BUILD_TYPE=Release -DTOPBIN_PYTHON=ON -DTOPBIN_TESTS=OFF -DTOPBIN_BENCH=OFF $(CMAKE_FLAGS) >/dev/null
	cmake --build build-python -j$(JOBS) --target fieldfile_core

clean:
	rm -rf build build-asan build-tsan build-release build-python
