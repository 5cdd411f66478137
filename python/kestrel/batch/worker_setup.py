"""Preloaded into the worker processes of the batch's LocalCluster.

Ctrl-C in a terminal reaches every process of the foreground group, the
local workers too. The batch process itself stops the run (it cancels the
pairs left and closes the cluster, which ends its workers), so the workers
ignore the signal rather than die mid-pair with a traceback of their own.
"""
import signal


def dask_setup(worker):
    signal.signal(signal.SIGINT, signal.SIG_IGN)
