#!/usr/bin/env python3
"""Runs the Python host as it was built (engine_host.py beside the
engine_api.py the build made from engine_api.h) as the same host built for
another interface version would run: the version it speaks moved by SHIFT.

    python3 python_host_version.py BUILT_PYTHON_HOST_FOLDER SHIFT LIBRARY
"""

import sys

sys.dont_write_bytecode = True  # nothing written beside the host
sys.path.insert(0, sys.argv[1])
import engine_api  # noqa: E402 - found through the folder given
import engine_host  # noqa: E402

engine_api.ENGINE_API_VERSION += int(sys.argv[2])
sys.argv = [sys.argv[0], sys.argv[3]]
sys.exit(engine_host.main())
