"""Elastic network models of structures: predicted fluctuations, their
cross-correlations and their fit to experimental B-factors.

Two models on the library's routines, from one contact map (`contactDist`):

- ANM (anisotropic network model): the 3N x 3N Hessian of a spring
  network (`buildHess`, spring constants from libTolvanexModels), its
  eigenpairs, and the pseudo-inverse (`invHess`) without the six zero
  modes (rigid translations and rotations);
- GNM (Gaussian network model): the N x N Kirchhoff matrix, built exactly
  here (minus the spring constant at each contact, the sum of a node's
  spring constants on the diagonal; with unit springs -1 and the degree),
  its eigenpairs, and the pseudo-inverse at order N without its one zero
  mode.

A node's mean-square fluctuation is the trace of its 3 x 3 diagonal block
of the ANM pseudo-inverse, or its diagonal element of the GNM one. Only
those elements are summed, on the host, in the library's own order of
operations for `invHess` (each element starts at 0.0 and receives, for the
positions m = skip .. n-1 in ascending order, the term (v[i] * v[j]) /
lambda[m], product first), so every reported value is bit for bit what the
library's full pseudo-inverse holds at that element, at a small fraction of
its cost. Cross-correlations need the whole pseudo-inverse; it comes from
the library (`tolvanex.routines.network.pseudo_inverse`, with `jobs`).

The modules, by concern: `results` (the result, the refusal, the models'
constants), `springs`, `dense` (the dense solver), `sparse` (the sparse
driver), `rigidity` (networks that are not rigid), `bfactors` (the fit to
B-factors) and `models` (the entry points). The spring constants, the
B-factor fit, the dense path's memory estimate and the choice of solver
come from libTolvanexModels, the same calls R's package makes.

Values in, values out: nothing here prints, plots or reads files. A long
computation takes an optional `steps` hook, a callable that receives the
name of each step and returns a context manager around it (the command
line times them with it).
"""

from ...parallel.memory import JobTooLarge
from .bfactors import (CHAIN_FIT_MIN_NODES, CONSTANT_SPREAD, BfactorFit, BfactorFits, ChainFit,
                       bfactor_fit, bfactor_fits, fit_kind, is_constant)
# The dense path's eigensolver and the sparse path's availability, which
# tests replace or ask, beside the public names.
from .dense import _eigen, dense_memory, pseudo_inverse_diagonal  # noqa: F401
from .models import anm_fluctuations, elastic_network, gnm_fluctuations
from .results import (DEFAULT_CUTOFF, EIGENSOLVERS, MIN_NODES, MODELS, RIGID_MODES, SOLVERS,
                      SPARSE_FROM, SPRINGS, WARN_BELOW_DIGITS, ZERO_MODE_TOLERANCE, Fluctuations,
                      NetworkInPieces, SpringFunction, StepHook,
                      _sparse_available, count_zero_modes)  # noqa: F401
from .springs import (hinsen_springs, inverse_square_springs, kirchhoff, pair_springs,
                      spring_constants)

__all__ = ["BfactorFit", "BfactorFits", "CHAIN_FIT_MIN_NODES", "CONSTANT_SPREAD", "ChainFit",
           "DEFAULT_CUTOFF", "EIGENSOLVERS", "Fluctuations", "JobTooLarge", "MIN_NODES", "MODELS",
           "NetworkInPieces", "RIGID_MODES", "SOLVERS", "SPARSE_FROM", "SPRINGS",
           "SpringFunction", "StepHook", "WARN_BELOW_DIGITS", "ZERO_MODE_TOLERANCE", "anm_fluctuations", "bfactor_fit",
           "bfactor_fits", "count_zero_modes", "dense_memory", "elastic_network", "fit_kind",
           "gnm_fluctuations", "hinsen_springs", "inverse_square_springs", "is_constant",
           "kirchhoff", "pair_springs", "pseudo_inverse_diagonal", "spring_constants"]

# The examples of every module of the package run with the package's (a
# doctest of the package finds only what is defined in it; its __test__
# gives the others' docstrings, run among the package's names).
from . import bfactors, dense, models, results, rigidity, sparse, springs  # noqa: E402


def _examples() -> dict:
    found = {}
    for module in (results, springs, dense, rigidity, sparse, bfactors, models):
        for name, value in vars(module).items():
            if getattr(value, "__module__", None) != module.__name__:
                continue
            members = [(name, value)] + [(f"{name}.{key}", item)
                                         for key, item in vars(value).items()
                                         if callable(item)] if isinstance(value, type) else \
                [(name, value)]
            for label, item in members:
                text = getattr(item, "__doc__", None)
                if text and ">>>" in text:
                    found[f"{module.__name__.rsplit('.', 1)[-1]}.{label}"] = text
    return found


__test__ = _examples()
