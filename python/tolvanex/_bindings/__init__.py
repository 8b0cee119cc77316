"""Every ctypes call into libTolvanex and libTolvanexModels, one module per
topic of the headers. Nothing here is public: the routines, I/O and
analysis layers wrap these calls in numpy arrays and the host's errors."""
