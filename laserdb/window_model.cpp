// The window model as one shared object, so that the library and its host run the same model:
// the library's dialog and messages go to the host's UI thread and responder.
