#!/usr/bin/python3
# Stand-in converter that wraps another (digest.sh beside it) as users do:
# subprocess.run, which closes every descriptor above standard error in the
# child, hands the path it was given on.
import os
import subprocess
import sys

converter = os.path.join(os.path.dirname(os.path.abspath(__file__)), "digest.sh")
sys.exit(subprocess.run([converter, sys.argv[1]]).returncode)
