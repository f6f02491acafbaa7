"""The run-time libraries the builds link against, as tables read by the
link steps, the checks and the emulators alike (macos: the Mac's run time).
A leaf of the tree: it imports nothing of it."""
