import pathlib
import sys

# The oracle and strategy helpers live beside the tests.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
