"""The pass-phrase cipher of secure requests, written independently of the program:
DES-EDE2 in CBC mode with PKCS padding, key and IV mashed from the pass phrase and an
8-byte salt with SHA-1 over 200 rounds, and an 8-byte key check (SHA-1 of the pass
phrase and the salt) enciphered ahead of the data. Output: salt, then the cipher text."""
import hashlib
import os

from cryptography.hazmat.primitives import padding
from cryptography.hazmat.primitives.ciphers import Cipher, modes

try:
    from cryptography.hazmat.decrepit.ciphers.algorithms import TripleDES
except ImportError:  # older releases keep it with the others
    from cryptography.hazmat.primitives.ciphers.algorithms import TripleDES

SALT_LENGTH = 8
BLOCK_SIZE = 8
KEY_LENGTH = 16
ITERATIONS = 200
DIGEST_SIZE = 20


class BadKey(Exception):
    pass


def mash(data, out_length, iterations):
    size = -(-out_length // DIGEST_SIZE) * DIGEST_SIZE
    out = b"".join(hashlib.sha1(bytes([i >> 8 & 255, i & 255]) + data).digest()
                   for i in range(0, out_length, DIGEST_SIZE))
    for _ in range(iterations - 1):
        out = b"".join(hashlib.sha1(bytes([i >> 8 & 255, i & 255]) + out).digest()
                       for i in range(0, size, DIGEST_SIZE))
    return out[:out_length]


def _cipher(passphrase, salt):
    key_iv = mash(passphrase + salt, KEY_LENGTH + BLOCK_SIZE, ITERATIONS)
    key = key_iv[:KEY_LENGTH]
    # Two-key DES-EDE as the three-key form K1 K2 K1.
    return Cipher(TripleDES(key + key[:8]), modes.CBC(key_iv[KEY_LENGTH:]))


def encrypt(passphrase, data):
    salt = hashlib.sha1(passphrase + os.urandom(16)).digest()[:SALT_LENGTH]
    check = hashlib.sha1(passphrase + salt).digest()[:BLOCK_SIZE]
    padder = padding.PKCS7(64).padder()
    plain = padder.update(check + data) + padder.finalize()
    encryptor = _cipher(passphrase, salt).encryptor()
    return salt + encryptor.update(plain) + encryptor.finalize()


def decrypt(passphrase, data):
    if len(data) < SALT_LENGTH + 2 * BLOCK_SIZE or (len(data) - SALT_LENGTH) % BLOCK_SIZE:
        raise BadKey("cipher text of a wrong length")
    salt = data[:SALT_LENGTH]
    decryptor = _cipher(passphrase, salt).decryptor()
    plain = decryptor.update(data[SALT_LENGTH:]) + decryptor.finalize()
    if plain[:BLOCK_SIZE] != hashlib.sha1(passphrase + salt).digest()[:BLOCK_SIZE]:
        raise BadKey("cannot decrypt message with this passphrase")
    unpadder = padding.PKCS7(64).unpadder()
    try:
        return unpadder.update(plain[BLOCK_SIZE:]) + unpadder.finalize()
    except ValueError:
        raise BadKey("bad padding")
