"""``python3 -m tolvanex.demo``: the demo (tolvanex.cli.demo), kept runnable
under its old name."""

import sys

from .cli.demo import main

if __name__ == "__main__":
    sys.exit(main())
