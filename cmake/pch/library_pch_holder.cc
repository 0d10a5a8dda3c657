// Holds the libraries' precompiled header; no code of its own.
#include "library_pch.h"
