// Translation unit that builds the precompiled header.
