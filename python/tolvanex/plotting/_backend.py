"""The one way pictures get matplotlib: its Agg backend, imported only when
a picture is drawn."""


def pyplot():
    """matplotlib.pyplot on the Agg backend (files, no window)."""
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    return plt
