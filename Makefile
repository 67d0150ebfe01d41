# Thin wrapper over CMake so that the README's commands stay short.
JOBS ?= 2
CMAKE_FLAGS ?=

.PHONY: demo test build release clean

# Builds the program and runs it on the shipped example, printing the listing.
demo:
	cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DTOPBIN_TESTS=OFF -DTOPBIN_BENCH=OFF $(CMAKE_FLAGS) >/dev/null
	cmake --build build-release -j$(JOBS)
	examples/run-demo build-release

# Builds everything and runs every test, then again under the address and
# undefined-behaviour sanitizers.
test:
	cmake -S . -B build -DTOPBIN_WERROR=ON $(CMAKE_FLAGS)
	cmake --build build -j$(JOBS)
	ctest --test-dir build --output-on-failure -j$(JOBS)
	cmake -S . -B build-asan -DTOPBIN_SANITIZE=ON -DTOPBIN_WERROR=ON -DTOPBIN_BENCH=OFF $(CMAKE_FLAGS)
	cmake --build build-asan -j$(JOBS)
	ctest --test-dir build-asan --output-on-failure -j$(JOBS)

release:
	cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DTOPBIN_TESTS=OFF $(CMAKE_FLAGS)
	cmake --build build-release -j$(JOBS)

clean:
	rm -rf build build-asan build-release
