"""``python -m velkar``: the command line."""

from .cli import main

raise SystemExit(main())
