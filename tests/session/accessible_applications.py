#!/usr/bin/python3
"""Prints the name of every application registered on the accessibility bus, one a line, as a screen reader
sees them. Exits 1 when the bus cannot be reached."""
import sys

try:
    import pyatspi
except ImportError as error:
    print(f"pyatspi is not available: {error}", file=sys.stderr)
    sys.exit(1)

try:
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        application = desktop.getChildAtIndex(index)
        if application is not None:
            print(application.name)
except Exception as error:  # the bus answers with D-Bus errors of many kinds
    print(f"the accessibility bus did not answer: {error}", file=sys.stderr)
    sys.exit(1)
