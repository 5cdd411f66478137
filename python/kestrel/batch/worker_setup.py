"""Preloaded into the worker processes of the batch's LocalCluster.

Ctrl-C in a terminal reaches every process of the foreground group, the
local workers too. The batch process itself stops the run (it cancels the
pairs left and closes the cluster, which ends its workers), so the workers
ignore the signal rather than die mid-pair with a traceback of their own.

The workers' Dask logging goes to the run's log (run_log.py), whose path
the runner puts in their environment.
"""
import os
import signal

from .run_log import CLUSTER_LOGGERS, LOG_VARIABLE, send_to_file


def dask_setup(worker):
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    if os.environ.get(LOG_VARIABLE):
        send_to_file(os.environ[LOG_VARIABLE], CLUSTER_LOGGERS)
