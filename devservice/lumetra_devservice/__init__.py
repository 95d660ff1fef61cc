"""Development replacement of the hosted Lumetra service."""
