// Linked before the test programs of the WebAssembly build: emscripten's
// getenv sees only its own ENV, so the switches the suite sets in the
// environment are copied into it.
Module['preRun'] = Module['preRun'] || [];
Module['preRun'].push(function () {
  if (typeof process !== 'object') return;
  for (const name of ['TMW_KERNEL_LEVEL', 'TMW_FORCE_SCALAR', 'TMW_EXPECT_KERNEL_REFUSAL']) {
    if (process.env[name] !== undefined) ENV[name] = process.env[name];
  }
});
