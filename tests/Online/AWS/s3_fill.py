#!/usr/bin/python3
"""Puts COUNT small objects named PREFIX/item-NNNN into BUCKET at ENDPOINT (s3rver's default account), with boto3,
many at a time. Prints "done N" at the end.

    s3_fill.py ENDPOINT BUCKET PREFIX COUNT
"""
import sys
from concurrent.futures import ThreadPoolExecutor

import boto3
from botocore.config import Config


def main():
    endpoint, bucket, prefix, count = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4])
    client = boto3.client('s3', endpoint_url=endpoint, region_name='us-east-1', aws_access_key_id='S3RVER',
                          aws_secret_access_key='S3RVER', config=Config(max_pool_connections=16))
    with ThreadPoolExecutor(16) as pool:
        list(pool.map(lambda i: client.put_object(Bucket=bucket, Key='%s/item-%04d' % (prefix, i),
                                                  Body=b'x' * (i % 7)), range(count)))
    print('done %d' % count, flush=True)


if __name__ == '__main__':
    main()
