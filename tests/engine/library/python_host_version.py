#!/usr/bin/env python3
"""Runs examples/python/engine_host.py as the same host written for another
interface version would run: its ENGINE_API_VERSION moved by SHIFT.

    python3 python_host_version.py EXAMPLES_PYTHON_FOLDER SHIFT LIBRARY
"""

import sys

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, sys.argv[1])
import engine_host  # noqa: E402 - found through the folder given

engine_host.ENGINE_API_VERSION += int(sys.argv[2])
sys.argv = [sys.argv[0], sys.argv[3]]
sys.exit(engine_host.main())
