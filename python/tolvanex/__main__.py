"""``python3 -m tolvanex``: the command line (see tolvanex.cli)."""

import sys

from .cli import main

sys.exit(main())
