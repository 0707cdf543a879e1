// The installed qvmask in a sandbox.
