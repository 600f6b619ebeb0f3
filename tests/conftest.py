import pathlib
import sys

from hypothesis import HealthCheck, settings

# The oracle and strategy helpers live beside the tests.
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))

# Timing varies on shared machines; correctness is what the properties check.
settings.register_profile("velkar", deadline=None, suppress_health_check=[HealthCheck.too_slow])
settings.load_profile("velkar")
