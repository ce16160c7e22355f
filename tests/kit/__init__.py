"""The test kit: what the tests, `make soak` and the benchmarks share
beyond the product's own tools (the soak checker, the host's frame oracle,
the pixel checks, the machine's test images, a browser driver, a raw
WebSocket client and the page's protocol over it)."""
