// Placeholder: the bridge global lands with the message routine.
function makeBridge(post) {}
